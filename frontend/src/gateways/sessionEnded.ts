/** What a view says of a terminal session whose program has ended; a code below zero is none known (a signal). */
export function sessionEndedText(exitCode?: number | null): string {
  return exitCode === undefined || exitCode === null || exitCode < 0 ? "session terminée" : `session terminée (code ${exitCode})`;
}
