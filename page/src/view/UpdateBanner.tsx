import { useState } from "react";
import type { UpdateStatus } from "../data/types";
import { dismissUpdate, installUpdate, openWhatsNew } from "../data/commands";
import { Button } from "../controls/Button";
import { Panel } from "../controls/Panel";
import { ProgressBar } from "../controls/Progress";
import { bannerVisible, updateButtonLabel } from "./updates";

export interface UpdateBannerProps {
  update: UpdateStatus;
  installsAutomatically: boolean;
}

const ignore = () => {};

// A view of the update state in the latest status. The version, the notes and
// the error come from the update host: they are only ever shown as text.
export function UpdateBanner({ update, installsAutomatically }: UpdateBannerProps) {
  // Kept while the banner is hidden after "Later" and across a newer version,
  // whose notes then show unfolded at once.
  const [notesOpen, setNotesOpen] = useState(false);
  if (!bannerVisible(update)) return null;

  const { version, notes, installing, progress, error } = update;
  const readyToRestart = update.ready && installsAutomatically;
  const onWhatsNew = () => {
    if (notes === null) openWhatsNew().catch(ignore);
    else setNotesOpen(!notesOpen);
  };

  return (
    <Panel as="section" tone="strong" aria-label="Update">
      <p className="m-0 font-semibold">
        {`Wakelantern ${version} ${readyToRestart ? "is ready" : "is available"}`}
      </p>
      {installing && (
        <p aria-live="polite" className="mt-1 mb-0 text-secondary">
          {progress === null ? "Installing…" : `Downloading… ${progress}%`}
        </p>
      )}
      {installing && progress !== null && (
        <ProgressBar value={progress} aria-label="Download progress" className="mt-[6px]" />
      )}
      {error !== null && (
        <p role="alert" className="mt-1 mb-0 text-danger">
          {error}
        </p>
      )}
      {notesOpen && notes !== null && (
        <p className="mt-[6px] mb-0 max-h-[160px] overflow-y-auto break-words whitespace-pre-wrap text-secondary">
          {notes}
        </p>
      )}
      {/* With a wide font the decision group moves below rather than
          squeezing its labels onto two lines. */}
      <div className="mt-2 flex flex-wrap items-center justify-between gap-2">
        <Button
          variant="link"
          className="self-center whitespace-nowrap"
          aria-expanded={notes === null ? undefined : notesOpen}
          onClick={onWhatsNew}
        >
          What’s new
        </Button>
        {!installing && (
          <div className="ml-auto flex gap-2 whitespace-nowrap">
            <Button variant="ghost" onClick={() => dismissUpdate(version).catch(ignore)}>
              Later
            </Button>
            <Button variant="primary" onClick={() => installUpdate().catch(ignore)}>
              {updateButtonLabel(update, readyToRestart)}
            </Button>
          </div>
        )}
      </div>
    </Panel>
  );
}
