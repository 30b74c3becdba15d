// "Latest request wins": every loading hook of the ticket views numbers its
// requests and applies an answer only while no newer request was made, so a
// slow answer to an older query never replaces the current one.
import { useEffect, useState } from "react";

export interface LatestRequest {
  /** Starts a request; the returned check says whether it is still the newest. */
  begin(): () => boolean;
  /** Makes every request made so far stale (the view went away or changed subject). */
  drop(): void;
}

export function latestRequest(): LatestRequest {
  let newest = 0;
  return {
    begin() {
      const mine = ++newest;
      return () => mine === newest;
    },
    drop() {
      newest += 1;
    },
  };
}

/** One sequence per hook instance, dropped when the component unmounts. */
export function useLatestRequest(): LatestRequest {
  const [latest] = useState(latestRequest);
  useEffect(() => () => latest.drop(), [latest]);
  return latest;
}
