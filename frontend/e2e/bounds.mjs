// How long a browser test waits, at most, for each kind of thing, set for a
// loaded machine: two CPUs shared with a build, a sanitized kavo. Every wait
// ends on the condition it checks; a bound is only where it gives up and says
// what it saw. The scripts that drive the real window read these too.
export const BOUND = Object.freeze({
  // A server or program to answer: a listener, the browser, the driver, a page's first load.
  start: 60_000,
  // The page to show what a step leads to (an element, a text, a terminal's row) or the
  // backend to receive what the page sent.
  shown: 60_000,
  // One call to the window's driver.
  call: 60_000,
  // A flood's output to be shown through to its end, and what was typed after it.
  flood: 600_000,
  // A process to end once told to.
  exit: 60_000,
  // One test, or one hook, of a browser file: past every wait above that it makes.
  test: 300_000,
});
