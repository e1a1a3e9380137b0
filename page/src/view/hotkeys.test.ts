import { describe, expect, test } from "vitest";
import type { Platform } from "../data/types";
import { hotkeyFromKeys, keyName, modifierLabel, recordingText } from "./hotkeys";

test.each([
  ["KeyC", "c"],
  ["Digit1", "1"],
  ["Numpad1", "1"],
  ["NumpadEnter", "enter"],
  ["Enter", "enter"],
  ["NumpadAdd", "add"],
  ["Space", "space"],
  ["ArrowUp", "arrowup"],
  ["F5", "f5"],
  ["Backquote", "backquote"],
  ["Tab", "tab"],
  ["Escape", "escape"],
  ["ShiftLeft", "shift"],
  ["ShiftRight", "shift"],
  ["AltLeft", "alt"],
  ["AltRight", "alt"],
  ["MetaLeft", "meta"],
  ["MetaRight", "meta"],
  ["OSLeft", "meta"],
  ["OSRight", "meta"],
  ["ControlLeft", "ctrl"],
  ["ControlRight", "ctrl"],
  // Only the first of the three words goes, and only once.
  ["NumpadKeyDigit", "keydigit"],
  ["KeyNumpad", "numpad"],
  ["", null],
])("keyName(%j) is %j", (code, name) => {
  expect(keyName(code)).toBe(name);
});

describe("hotkeyFromKeys", () => {
  test.each<[string[], Platform, string | null]>([
    [["ctrl", "alt", "c"], "linux", "Ctrl+Alt+C"],
    [["alt", "ctrl", "c"], "linux", "Ctrl+Alt+C"],
    [["shift", "alt", "ctrl", "meta", "k"], "linux", "Super+Ctrl+Alt+Shift+K"],
    [["meta", "shift", "space"], "linux", "Super+Shift+Space"],
    [["meta", "shift", "space"], "windows", "Super+Shift+Space"],
    [["meta", "shift", "space"], "mac", "Cmd+Shift+Space"],
    [["ctrl", "arrowup"], "linux", "Ctrl+Arrowup"],
    [["alt", "f5"], "linux", "Alt+F5"],
    [["ctrl", "backquote"], "linux", "Ctrl+Backquote"],
    [["ctrl", "1"], "linux", "Ctrl+1"],
    [["c"], "linux", "C"],
    // The first key that is not a modifier names the key; modifiers pressed
    // after it still count.
    [["c", "d", "ctrl"], "linux", "Ctrl+C"],
    [["ctrl", "shift"], "linux", null],
    [[], "linux", null],
  ])("%j on %s gives %j", (keys, platform, text) => {
    expect(hotkeyFromKeys(keys, platform)).toBe(text);
  });
});

test.each<[string, Platform, string]>([
  ["meta", "mac", "Cmd"],
  ["meta", "linux", "Super"],
  ["meta", "windows", "Super"],
  ["ctrl", "mac", "Ctrl"],
  ["alt", "linux", "Alt"],
  ["shift", "mac", "Shift"],
  ["space", "linux", "space"],
])("modifierLabel(%s, %s) is %s", (name, platform, label) => {
  expect(modifierLabel(name, platform)).toBe(label);
});

test.each<[string[], Platform, string]>([
  [[], "linux", "Press keys…"],
  [["ctrl"], "linux", "Ctrl+…"],
  [["alt", "ctrl"], "linux", "Alt+Ctrl+…"],
  [["shift", "meta"], "mac", "Shift+Cmd+…"],
  [["shift", "meta"], "linux", "Shift+Super+…"],
])("while recording %j on %s the recorder shows %s", (keys, platform, text) => {
  expect(recordingText(keys, platform)).toBe(text);
});
