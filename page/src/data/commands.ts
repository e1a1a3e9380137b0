import { invoke } from "./bridge";

// Thin wrappers over the shell's window and update commands. Callers neither
// wait for them nor show their failures.
export const hidePopover = () => invoke<null>("hide_popover");
export const resizePopover = (height: number) => invoke<null>("resize_popover", { height });
export const installUpdate = () => invoke<null>("install_update");
export const dismissUpdate = (version: string) => invoke<null>("dismiss_update", { version });
export const openWhatsNew = () => invoke<null>("open_whats_new");
