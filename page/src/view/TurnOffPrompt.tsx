import { useId } from "react";
import { Button } from "../controls/Button";
import { Panel } from "../controls/Panel";
import { commandCount } from "./format";

export interface TurnOffPromptProps {
  count: number;
  onCancel: () => void;
  onConfirm: () => void;
}

export function TurnOffPrompt({ count, onCancel, onConfirm }: TurnOffPromptProps) {
  const textId = useId();
  const one = count === 1;
  return (
    <Panel tone="strong" role="alertdialog" aria-label="Turn off" aria-describedby={textId}>
      <p id={textId} className="m-0">
        {`${commandCount(count)}${one ? " is" : " are"} keeping your computer awake. Turn off anyway? ` +
          `${one ? "It keeps" : "They keep"} running.`}
      </p>
      <div className="mt-2 flex justify-end gap-2">
        <Button variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="primary" onClick={onConfirm}>
          Turn off
        </Button>
      </div>
    </Panel>
  );
}
