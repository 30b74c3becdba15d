export declare const BOUND: Readonly<{
  start: number;
  shown: number;
  call: number;
  flood: number;
  exit: number;
  test: number;
}>;
