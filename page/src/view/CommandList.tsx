import type { CommandStatus } from "../data/types";
import { Panel } from "../controls/Panel";
import { formatClock } from "./format";

export function CommandList({ commands }: { commands: CommandStatus[] }) {
  if (commands.length === 0) return null;
  return (
    <Panel as="section" holds="list" aria-label="Commands" className="flex flex-col">
      <p className="m-0 mb-[2px] text-[11px] font-semibold text-secondary">
        Keeping awake while running
      </p>
      <ul className="m-0 list-none p-0">
        {commands.map((command) => (
          <li key={command.id} className="flex min-h-[34px] items-center justify-between gap-2">
            <div className="flex min-w-0 flex-col">
              <span className="truncate font-mono text-xs font-semibold text-label">
                {command.name}
              </span>
              <span className="truncate text-[11px] text-secondary">{command.cwd}</span>
            </div>
            <span className="shrink-0 text-xs text-secondary tabular-nums">
              {formatClock(command.elapsedSeconds)}
            </span>
          </li>
        ))}
      </ul>
    </Panel>
  );
}
