// Part of the type check, never loaded by the page: the program's real JSON
// (golden files that a C++ test keeps equal to the program's output) read
// against the page's types. A key that one side has and the other has not,
// or a value of another kind, fails `tsc` with the place named.
import type appInfo from "../../../tests/contract/app-info.json";
import type confirmOff from "../../../tests/contract/confirm-off.json";
import type commands from "../../../tests/contract/status-commands.json";
import type noTimeLimit from "../../../tests/contract/status-no-time-limit.json";
import type off from "../../../tests/contract/status-off.json";
import type timed from "../../../tests/contract/status-timed.json";
import type updateDownloading from "../../../tests/contract/status-update-downloading.json";
import type updateFailed from "../../../tests/contract/status-update-failed.json";
import { invoke, listen } from "./bridge";
import type { ShellEvents } from "./contract";
import type { AppInfo, Status } from "./types";

// TypeScript reads a JSON file with its texts, numbers and booleans widened
// and an empty array as an array of nothing, so values are compared by kind:
// a text where the page has a union of texts agrees.
type Kind<T> = T extends string
  ? string
  : T extends number
    ? number
    : T extends boolean
      ? boolean
      : T;

type KindName<T> = T extends string
  ? "a text"
  : T extends number
    ? "a number"
    : T extends boolean
      ? "a boolean"
      : "a value";

type ObjectMismatch<J, P, At extends string> = [P] extends [never]
  ? `${At}: an object where the page has none`
  :
      | {
          [K in Exclude<keyof P, keyof J> & string]: `${At}.${K}: missing from the program's JSON`;
        }[Exclude<keyof P, keyof J> & string]
      | { [K in Exclude<keyof J, keyof P> & string]: `${At}.${K}: not in the page's type` }[Exclude<
          keyof J,
          keyof P
        > &
          string]
      | { [K in keyof J & keyof P & string]: Mismatch<J[K], P[K], `${At}.${K}`> }[keyof J &
          keyof P &
          string];

// Every place where the JSON type J and the page's type P disagree, as a
// text; never when they agree.
type Mismatch<J, P, At extends string> = [J] extends [null]
  ? null extends P
    ? never
    : `${At}: null where the page expects none`
  : [J] extends [readonly (infer E)[]]
    ? [Extract<P, readonly unknown[]>] extends [never]
      ? `${At}: an array where the page has none`
      : [E] extends [never]
        ? never
        : Mismatch<E, Extract<P, readonly unknown[]>[number], `${At}[]`>
    : [J] extends [object]
      ? ObjectMismatch<J, Exclude<Extract<P, object>, readonly unknown[]>, At>
      : [J] extends [Kind<Exclude<P, null>>]
        ? never
        : `${At}: ${KindName<J>} where the page expects another kind`;

type Agrees<J, P, Name extends string> = [Mismatch<J, P, Name>] extends [never]
  ? true
  : Mismatch<J, P, Name>;

export const goldensAgree: [
  Agrees<typeof off, Status, "status-off">,
  Agrees<typeof timed, Status, "status-timed">,
  Agrees<typeof noTimeLimit, Status, "status-no-time-limit">,
  Agrees<typeof commands, Status, "status-commands">,
  Agrees<typeof updateDownloading, Status, "status-update-downloading">,
  Agrees<typeof updateFailed, Status, "status-update-failed">,
  Agrees<typeof appInfo, AppInfo, "app-info">,
  Agrees<typeof confirmOff, ShellEvents["confirm-off"], "confirm-off">,
] = [true, true, true, true, true, true, true, true];

// Calls outside the contract do not compile.
export function outsideTheContract() {
  // @ts-expect-error: a command the program does not have
  void invoke("get_state");
  // @ts-expect-error: an argument of another name
  void invoke("resize_popover", { size: 300 });
  // @ts-expect-error: a command that takes arguments, called without
  void invoke("dismiss_update");
  // @ts-expect-error: arguments to a command that takes none
  void invoke("get_status", { verbose: true });
  // @ts-expect-error: an event the shell does not send
  void listen("state", () => {});
  // @ts-expect-error: a payload read as what it is not
  void listen("status", (payload: string) => payload);
}
