import type { AppInfo, Request, SignupArgs, Status } from "./types";

// Everything the page calls across the bridge: for each command, the object
// of arguments it is sent and what it resolves with. A failure rejects with
// the shell's text. The program's own commands come first, then the window
// shell's facilities that the page's grant allows.

// A command without arguments is sent an empty object.
export type NoArgs = Record<string, never>;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

export type NotificationAnswer = "granted" | "denied" | "prompt" | "prompt-with-rationale";

export interface ShellCommands {
  get_status: Command<NoArgs, Status>;
  app_info: Command<NoArgs, AppInfo>;
  command: Command<{ request: Request }, Status>;
  sign_up: Command<SignupArgs, Status>;
  hide_popover: Command<NoArgs, null>;
  resize_popover: Command<{ height: number }, null>;
  install_update: Command<NoArgs, null>;
  dismiss_update: Command<{ version: string }, null>;
  open_whats_new: Command<NoArgs, null>;
  "plugin:event|listen": Command<
    { event: EventName; target: { kind: "Any" }; handler: number },
    number
  >;
  "plugin:event|unlisten": Command<{ event: EventName; eventId: number }, null>;
  "plugin:notification|is_permission_granted": Command<NoArgs, boolean | null>;
  "plugin:notification|request_permission": Command<NoArgs, NotificationAnswer>;
}

// The events the page follows, by name, with their payloads.
export interface ShellEvents {
  status: Status;
  "confirm-off": null;
}

export type CommandName = keyof ShellCommands;
export type ArgsOf<C extends CommandName> = ShellCommands[C]["args"];
export type ResultOf<C extends CommandName> = ShellCommands[C]["result"];
export type EventName = keyof ShellEvents;

// The arguments of `invoke` after the name: none for a command without any.
export type ArgsParam<C extends CommandName> = ArgsOf<C> extends NoArgs ? [] : [args: ArgsOf<C>];
