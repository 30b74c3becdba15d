// What the emulator's chunk holds: see emulator.ts.
export { Terminal } from "@xterm/xterm";
export { FitAddon } from "@xterm/addon-fit";
