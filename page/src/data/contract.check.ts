// Part of the type check, never loaded by the page: the golden files of the
// contract, which a C++ test holds the program to, read against the page's
// types. What the program sends: its real output for a set of states. What
// the page sends: the arguments of its calls of each of the program's
// commands, which the program's command table must take. A key that one side
// has and the other has not, a command or a request that one side has and
// the other has not, or a value of another kind fails `tsc` with the place
// named.
import type appInfo from "../../../tests/contract/app-info.json";
import type appInfoCalls from "../../../tests/contract/calls/app_info.json";
import type commandCalls from "../../../tests/contract/calls/command.json";
import type dismissUpdateCalls from "../../../tests/contract/calls/dismiss_update.json";
import type getStatusCalls from "../../../tests/contract/calls/get_status.json";
import type hidePopoverCalls from "../../../tests/contract/calls/hide_popover.json";
import type installUpdateCalls from "../../../tests/contract/calls/install_update.json";
import type openWhatsNewCalls from "../../../tests/contract/calls/open_whats_new.json";
import type resizePopoverCalls from "../../../tests/contract/calls/resize_popover.json";
import type signUpCalls from "../../../tests/contract/calls/sign_up.json";
import type confirmOff from "../../../tests/contract/confirm-off.json";
import type commands from "../../../tests/contract/status-commands.json";
import type noTimeLimit from "../../../tests/contract/status-no-time-limit.json";
import type off from "../../../tests/contract/status-off.json";
import type timed from "../../../tests/contract/status-timed.json";
import type updateDownloading from "../../../tests/contract/status-update-downloading.json";
import type updateFailed from "../../../tests/contract/status-update-failed.json";
import { invoke, listen } from "./bridge";
import type { ArgsOf, CommandName, NoArgs, ShellCommands, ShellEvents } from "./contract";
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
// text; never when they agree. Where J has several shapes (the items of a
// list that differ), each is compared on its own.
type Mismatch<J, P, At extends string> = J extends unknown ? ShapeMismatch<J, P, At> : never;

type ShapeMismatch<J, P, At extends string> = [J] extends [null]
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

// The program's own commands; the `plugin:` ones belong to the window shell.
type ProgramCommand = Exclude<CommandName, `plugin:${string}`>;

// The golden file of the page's calls of each command, by the command it is
// named after.
interface GoldenCalls {
  get_status: typeof getStatusCalls;
  app_info: typeof appInfoCalls;
  command: typeof commandCalls;
  sign_up: typeof signUpCalls;
  hide_popover: typeof hidePopoverCalls;
  resize_popover: typeof resizePopoverCalls;
  install_update: typeof installUpdateCalls;
  dismiss_update: typeof dismissUpdateCalls;
  open_whats_new: typeof openWhatsNewCalls;
}

type ListMismatch<L, Args, At extends string> = L extends readonly (infer Item)[]
  ? [Args] extends [NoArgs]
    ? keyof Item extends never
      ? never
      : `${At}: arguments to a command that takes none`
    : Mismatch<Item, Args, At>
  : `${At}: a list of arguments expected`;

// The calls of "command" come grouped by the request's kind: the type check
// reads a JSON file's texts as mere strings, but its keys as themselves.
type CommandArgs = ShellCommands["command" & CommandName]["args"];
type RequestKind = CommandArgs[keyof CommandArgs] extends infer R
  ? R extends { cmd: infer K }
    ? K
    : never
  : never;
type CommandCalls = typeof commandCalls;
type RequestArgs<K> = { [A in keyof CommandArgs]: Extract<CommandArgs[A], { cmd: K }> };

type NoGoldenFile<C> = C extends string
  ? `calls/${C}.json: missing; the page has this command`
  : never;
type NoCommand<C> = C extends string ? `calls/${C}.json: the page has no such command` : never;
type CallsOf<C> = C extends ProgramCommand & keyof GoldenCalls
  ? ListMismatch<GoldenCalls[C], ArgsOf<C>, `calls/${C}.json[]`>
  : never;
type NoRequestCall<K> = K extends string
  ? `calls/command.json: no call of the request "${K}"`
  : never;
type NoRequest<K> = K extends string
  ? `calls/command.json.${K}: the page sends no such request`
  : never;
type RequestCallsOf<K> = K extends RequestKind & keyof CommandCalls & string
  ? ListMismatch<CommandCalls[K], RequestArgs<K>, `calls/command.json.${K}[]`>
  : never;

type CallsMismatch =
  | NoGoldenFile<Exclude<ProgramCommand, keyof GoldenCalls>>
  | NoCommand<Exclude<keyof GoldenCalls, ProgramCommand>>
  | CallsOf<Exclude<ProgramCommand, "command">>
  | NoRequestCall<Exclude<RequestKind, keyof CommandCalls>>
  | NoRequest<Exclude<keyof CommandCalls, RequestKind>>
  | RequestCallsOf<keyof CommandCalls>;

// Spelled out, so that an error names each place rather than the alias.
type Places<T> = T extends string ? `tests/contract/${T}` : never;

export const callsAgree: [CallsMismatch] extends [never] ? true : Places<CallsMismatch> = true;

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
