// Part of the type check, never loaded by the page: the golden files of the
// contract, which a C++ test holds the program to, read against the page's
// types. What the program sends: its real output for a set of states. What
// the page sends: the arguments of its calls of each of the program's
// commands, which the program's command table must take. A key that one side
// has and the other has not, a command or a request that one side has and
// the other has not, a value of another kind, or a word (a fixed text such as
// a length or a setting's name) that one side sends and the other has not
// fails `tsc` with the place named. The fixed words the program sends (the
// sign-up state, the platform, the edition) are held the same way, both
// ways, to the lists of them in words.json, and the names of its events to
// events.json.
import type appInfo from "../../../tests/contract/app-info.json";
import type commands from "../../../tests/contract/status-commands.json";
import type noTimeLimit from "../../../tests/contract/status-no-time-limit.json";
import type off from "../../../tests/contract/status-off.json";
import type timed from "../../../tests/contract/status-timed.json";
import type updateDownloading from "../../../tests/contract/status-update-downloading.json";
import type updateFailed from "../../../tests/contract/status-update-failed.json";
// The files of tests/contract/calls, words.json and events.json with their
// texts as written, which the build generates (mirror-contract.mjs) before
// every type check.
import type { calls } from "../../generated/calls";
import type { Events } from "../../generated/events";
import type { words } from "../../generated/words";
import { invoke, listen } from "./bridge";
import type { ArgsOf, CommandName, EventName, NoArgs, ShellEvents } from "./contract";
import type { AppInfo, Status } from "./types";

// TypeScript reads a JSON file with its texts, numbers and booleans widened
// and an empty array as an array of nothing, so values are compared by kind:
// a text where the page has a union of texts agrees. The calls' mirror keeps
// its texts as written: each of them must also be a word the page sends.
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
      ? ObjectMismatch<J, FormsOf<J, Exclude<Extract<P, object>, readonly unknown[]>>, At>
      : [J] extends [Kind<Exclude<P, null>>]
        ? WordMismatch<J, P, At>
        : `${At}: ${KindName<J>} where the page expects another kind`;

// The forms of the page's object type P (a union of them, such as its
// requests) that an object J of the mirror can be: those that take J's words
// at the keys where every form has fixed words only (the request's kind, the
// setting's name), so that a word elsewhere (the setting's value) is compared
// with those forms alone. When no form fits, or J is read from JSON, all of
// them.
type FormsOf<J, P> = [Fitting<J, P, FixedKeys<P>>] extends [never]
  ? P
  : Fitting<J, P, FixedKeys<P>>;

type Fitting<J, P, Fixed> = P extends unknown
  ? [
      {
        [K in Fixed & keyof J & keyof P]: [J[K]] extends [P[K]] ? never : K;
      }[Fixed & keyof J & keyof P],
    ] extends [never]
    ? P
    : never
  : never;

type FixedKeys<P> = {
  [K in keyof P & string]: false extends (P extends unknown ? IsWords<P[K & keyof P]> : never)
    ? never
    : K;
}[keyof P & string];

// A union of fixed texts only.
type IsWords<T> = [T] extends [string] ? (string extends T ? false : true) : false;

type WordMismatch<J, P, At extends string> = J extends string
  ? string extends J
    ? never
    : [J] extends [P]
      ? never
      : `${At}: '${J}', which the page does not send there`
  : never;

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
] = [true, true, true, true, true, true, true];

// The program's own commands; the `plugin:` ones belong to the window shell.
type ProgramCommand = Exclude<CommandName, `plugin:${string}`>;

// The golden file of the page's calls of each command, by the command it is
// named after.
type GoldenCalls = typeof calls;

// Each call of a list on its own, by its place in the list. A call whose
// every value the page has somewhere, but not together in one form of its
// arguments, is named by its place.
type ListMismatch<L, Args, At extends string> = L extends readonly unknown[]
  ? { [I in keyof L]: CallMismatch<L[I], Args, `${At}[${I & string}]`> }[number]
  : `${At}: a list of arguments expected`;

type CallMismatch<Call, Args, At extends string> = [Args] extends [NoArgs]
  ? keyof Call extends never
    ? never
    : `${At}: arguments to a command that takes none`
  : [Mismatch<Call, Args, At>] extends [never]
    ? [Call] extends [Args]
      ? never
      : `${At}: no form of the page's arguments takes this call as a whole`
    : Mismatch<Call, Args, At>;

// Each word of the page's type P, at any depth, that no call holds at the
// same place: a word the page sends that the program's test never tries.
type Unsent<P, Calls, At extends string> = P extends string
  ? string extends P
    ? never
    : [P] extends [Calls]
      ? never
      : `${At}: '${P}', a word the page sends that no call holds there`
  : P extends readonly (infer E)[]
    ? Unsent<E, Calls extends readonly (infer F)[] ? F : never, `${At}[]`>
    : P extends object
      ? { [K in keyof P & string]-?: Unsent<P[K], MemberOf<Calls, K>, `${At}.${K}`> }[keyof P &
          string]
      : never;

type MemberOf<T, K extends string> = T extends object ? (K extends keyof T ? T[K] : never) : never;

// The page's calls and the golden file agree both ways.
type CallsOfMismatch<L, Args, At extends string> =
  | ListMismatch<L, Args, At>
  | Unsent<Args, L extends readonly (infer Call)[] ? Call : never, `${At}[]`>;

// The calls of "command" come grouped by the request's kind: the kind is
// a key of the golden file, so that a request missing on either side is
// named too. The page's requests are a parameter, so that the check can be
// tried on requests with a word renamed (below).
type CommandCalls = GoldenCalls["command"];
type KindOf<Req> = Req extends { cmd: infer K } ? K : never;

type NoRequestCall<K> = K extends string
  ? `calls/command.json: no call of the request '${K}'`
  : never;
type NoRequest<K> = K extends string
  ? `calls/command.json.${K}: the page sends no request '${K}'`
  : never;
type RequestCallsOf<Req, K> = K extends KindOf<Req> & keyof CommandCalls & string
  ? CallsOfMismatch<
      CommandCalls[K],
      { request: Extract<Req, { cmd: K }> },
      `calls/command.json.${K}`
    >
  : never;

type RequestsMismatch<Req> =
  | NoRequestCall<Exclude<KindOf<Req>, keyof CommandCalls>>
  | NoRequest<Exclude<keyof CommandCalls, KindOf<Req>>>
  | RequestCallsOf<Req, keyof CommandCalls>;

type NoGoldenFile<C> = C extends string
  ? `calls/${C}.json: missing; the page has this command`
  : never;
type NoCommand<C> = C extends string ? `calls/${C}.json: the page has no such command` : never;
type CallsOf<C> = C extends ProgramCommand & keyof GoldenCalls
  ? CallsOfMismatch<GoldenCalls[C], ArgsOf<C>, `calls/${C}.json`>
  : never;

type Request = ArgsOf<"command">["request"];

type CallsMismatch =
  | NoGoldenFile<Exclude<ProgramCommand, keyof GoldenCalls>>
  | NoCommand<Exclude<keyof GoldenCalls, ProgramCommand>>
  | CallsOf<Exclude<ProgramCommand, "command">>
  | RequestsMismatch<Request>;

// Spelled out, so that an error names each place rather than the alias.
type Places<T> = T extends string ? `tests/contract/${T}` : never;

export const callsAgree: [CallsMismatch] extends [never] ? true : Places<CallsMismatch> = true;

// The check itself: a word renamed in every request of the page, as a
// search and replace over its sources would, fails it with the new word
// named, and with the old one where the program's calls hold it in a place
// that takes only fixed words.
type Renamed<T, From extends string, To extends string> = T extends From
  ? To
  : T extends object
    ? { [K in keyof T]: Renamed<T[K], From, To> }
    : T;

type Unnamed<M, Word> = Word extends string
  ? [Extract<M, `${string}'${Word}'${string}`>] extends [never]
    ? `'${Word}' not named`
    : never
  : never;
type Names<M, Words> = [Unnamed<M, Words>] extends [never] ? true : Unnamed<M, Words>;

// Tried only while the page and the files agree: a page that already
// disagrees answers a rename with its own places first.
type Tried<M> = [CallsMismatch] extends [never] ? M : true;

export const renamesFail: [
  Tried<Names<RequestsMismatch<Renamed<Request, "forever", "always">>, "always" | "forever">>,
  Tried<Names<RequestsMismatch<Renamed<Request, "default", "usual">>, "usual" | "default">>,
  Tried<Names<RequestsMismatch<Renamed<Request, "launch", "atLaunch">>, "atLaunch" | "launch">>,
  Tried<Names<RequestsMismatch<Renamed<Request, "off", "no">>, "no" | "off">>,
  Tried<Names<RequestsMismatch<Renamed<Request, "skipped", "declined">>, "declined" | "skipped">>,
] = [true, true, true, true, true];

// The fixed words of the records the program sends, by their place in each
// record: at every place that words.json lists, the page's type is exactly
// the words that this build sends there and those that builds for other
// systems send there; and every place where the page's type is fixed words
// is one that the file lists. A word renamed on the page alone fails with
// the place and both words named.
interface WordRecords {
  status: Status;
  "app-info": AppInfo;
}

type ThisBuild = (typeof words)["thisBuild"];
type OtherBuilds = (typeof words)["otherBuilds"];

// A field's value, or that of the items of a list.
type Inner<P> = Exclude<P, null> extends readonly (infer E)[] ? Exclude<E, null> : Exclude<P, null>;

type UnknownWord<W, P, Who extends string, At extends string> = W extends string
  ? [W] extends [P]
    ? never
    : `${At}: '${W}', which ${Who} and the page does not know`
  : never;

type UnsentWord<P, W, At extends string> = P extends string
  ? [P] extends [W]
    ? never
    : `${At}: '${P}', which the page knows and no build sends`
  : `${At}: ${KindName<P>} on the page, where the program sends fixed words`;

type PlaceMismatch<Sent, Other, P, At extends string> = string extends P
  ? `${At}: any text on the page, where the program sends fixed words`
  :
      | UnknownWord<Sent, P, "the program sends", At>
      | UnknownWord<Other, P, "other builds send", At>
      | UnsentWord<P, Sent | Other, At>;

// G and O: what the file lists at one place of the record, for this build
// and for other builds; P: the page's type there.
type ListedMismatch<G, O, P, At extends string> = G extends readonly unknown[]
  ? PlaceMismatch<G[number], O extends readonly unknown[] ? O[number] : never, Inner<P>, At>
  : G extends object
    ? {
        [K in keyof G & string]: K extends keyof Inner<P>
          ? ListedMismatch<G[K], MemberOf<O, K>, Inner<P>[K], `${At}.${K}`>
          : `${At}.${K}: not in the page's type`;
      }[keyof G & string]
    : `${At}: an object or a list of words expected`;

// Each place of the page's type P where it has fixed words and the file
// lists none.
type Unlisted<P, G, At extends string> = P extends null
  ? never
  : P extends readonly (infer E)[]
    ? Unlisted<E, G, At>
    : P extends string
      ? [G] extends [never]
        ? string extends P
          ? never
          : `${At}: fixed words on the page, which words.json does not list`
        : never
      : P extends object
        ? { [K in keyof P & string]-?: Unlisted<P[K], MemberOf<G, K>, `${At}.${K}`> }[keyof P &
            string]
        : never;

type WordsMismatch =
  | {
      [K in keyof ThisBuild & string]: K extends keyof WordRecords
        ? ListedMismatch<ThisBuild[K], MemberOf<OtherBuilds, K>, WordRecords[K], K>
        : `${K}: the page reads no such record`;
    }[keyof ThisBuild & string]
  | {
      [K in keyof WordRecords & string]: Unlisted<WordRecords[K], MemberOf<ThisBuild, K>, K>;
    }[keyof WordRecords & string];

export const wordsAgree: [WordsMismatch] extends [never]
  ? true
  : Places<`words.json: ${WordsMismatch}`> = true;

// The events the program sends, by the names that events.json lists (which
// the program's test holds to what it emits): the page follows exactly
// those, and every golden file listed under an event agrees with the page's
// payload of that event. An event renamed on the page alone fails with both
// names named.
type ListedEvent = keyof Events & string;
type PageEvent = EventName & string;

type UnknownEvent<E> = E extends string
  ? `'${E}', which the program sends and the page does not know`
  : never;
type UnsentEvent<E> = E extends string
  ? `'${E}', which the page knows and the program never sends`
  : never;

type Stem<F extends string> = F extends `${infer S}.json` ? S : F;

type PayloadsMismatch<E extends ListedEvent & PageEvent> = {
  [F in keyof Events[E] & string]: Mismatch<Events[E][F], ShellEvents[E], `'${E}': ${Stem<F>}`>;
}[keyof Events[E] & string];

type EventsMismatch =
  | UnknownEvent<Exclude<ListedEvent, PageEvent>>
  | UnsentEvent<Exclude<PageEvent, ListedEvent>>
  | { [E in ListedEvent & PageEvent]: PayloadsMismatch<E> }[ListedEvent & PageEvent];

export const eventsAgree: [EventsMismatch] extends [never]
  ? true
  : Places<`events.json: ${EventsMismatch}`> = true;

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
