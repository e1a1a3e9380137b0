import { invoke } from "./bridge";
import type { Request, SignupArgs } from "./types";

// One function per command of the program. The window and update commands'
// callers neither wait for them nor show their failures.
export const getStatus = () => invoke("get_status");
export const getAppInfo = () => invoke("app_info");
export const sendCommand = (request: Request) => invoke("command", { request });
export const signUp = (args: SignupArgs) => invoke("sign_up", { ...args });
export const hidePopover = () => invoke("hide_popover");
export const resizePopover = (height: number) => invoke("resize_popover", { height });
export const installUpdate = () => invoke("install_update");
export const dismissUpdate = (version: string) => invoke("dismiss_update", { version });
export const openWhatsNew = () => invoke("open_whats_new");
