// The client's commands checked against the core's, by the type checker alone
// (nothing here runs). wire.generated.ts states what each door reads and what
// the core writes; `npm run typecheck` fails here, naming the commands, when
//  - an argument record the client sends (GATEWAY_CALLS, whose literals the
//    transports' tests hold equal to what the client sends) lacks a member
//    the core requires, carries one it does not read, or a value of another
//    type;
//  - an answer as the core writes it is not what the client's records.ts type
//    says the call reads.
import type { GatewaySet } from "../gateways/gateways";
import type { WireCommands } from "../gateways/wire.generated";
import type { COMMANDS } from "../transport/commands";
import type { GATEWAY_CALLS } from "./gatewayCalls";

type Commands = typeof COMMANDS;
type Wire<N> = N extends keyof WireCommands ? WireCommands[N] : never;

type IsAny<T> = 0 extends 1 & T ? true : false;
type KeysOf<T> = T extends unknown ? keyof T : never;
type MemberOf<T, K> = T extends unknown ? (K extends keyof T ? T[K] : never) : never;

// The channels the transports add are the tests' matchers, typed `any`. A
// record the client passes on as it got it (an index signature: its members
// typed loosely on purpose) is not the client's to answer for.
type Passed<A> = A extends readonly (infer E)[]
  ? Passed<E>[]
  : A extends object
    ? string extends keyof A
      ? never
      : { [K in keyof A]: Passed<A[K]> }
    : A;
type Sent<A> = { [K in keyof A as IsAny<A[K]> extends true ? never : K]: Passed<A[K]> };
// The rows' literals are widened to `string`, so the core's names are too.
type Worded<R> = R extends string
  ? string
  : R extends readonly (infer E)[]
    ? Worded<E>[]
    : R extends object
      ? { [K in keyof R]: Worded<R[K]> }
      : R;

/** The keys of A, at any depth, that R has no member for. */
type Extra<A, R> = A extends readonly (infer E)[]
  ? Extra<E, R extends readonly (infer F)[] ? F : never>
  : A extends object
    ? { [K in keyof A]-?: K extends KeysOf<NonNullable<R>> ? Extra<A[K], MemberOf<NonNullable<R>, K>> : K }[keyof A]
    : never;

type Fits<A, R> = [Sent<A>] extends [Worded<R>] ? ([Extra<Sent<A>, R>] extends [never] ? true : false) : false;

// One row at a time: a union in the checked place is taken apart.
type DriftOf<Row> = Row extends readonly [unknown, unknown, infer Name extends string, infer Args]
  ? Name extends keyof WireCommands
    ? Fits<Args, Wire<Name>["request"]> extends true
      ? never
      : Name
    : Name
  : never;
type SendDrift = DriftOf<(typeof GATEWAY_CALLS)[number]>;

type Call<Op> = Op extends `${infer G extends keyof GatewaySet}.${infer M}`
  ? M extends keyof GatewaySet[G]
    ? GatewaySet[G][M]
    : never
  : never;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Result<Op> = Call<Op> extends (...args: any[]) => infer P ? Awaited<P> : never;

/**
 * What the client takes the raw answer to be: the call's result, that result
 * under one member, or anything when it reads nothing (a call answering
 * `void`) or reads it its own way.
 */
type Reads<C> = "reading" extends keyof C
  ? C extends { readonly reading?: infer R }
    ? R extends { member: infer N extends string }
      ? { [K in N]: Result<C extends { op: infer Op } ? Op : never> }
      : unknown
    : unknown
  : C extends { read: unknown }
    ? unknown
    : Result<C extends { op: infer Op } ? Op : never> extends infer T
      ? [T] extends [void]
        ? unknown
        : T
      : never;

/**
 * The client's view of an answer, where the core writes free text, as that
 * text: the client may narrow it to the words it knows.
 */
type Relaxed<C, W> = [W] extends [string]
  ? string extends W
    ? C extends string
      ? string
      : C
    : C
  : C extends readonly (infer CE)[]
    ? W extends readonly (infer WE)[]
      ? Relaxed<CE, WE>[]
      : C
    : C extends object
      ? { [K in keyof C]: K extends KeysOf<W> ? Relaxed<C[K], MemberOf<W, K>> : C[K] }
      : C;

// Only the plain calls read their answer here; the others' results are the
// transports' (terminal handles, picked commands). An answer no table states
// (`unknown`) is not checked.
type AnswerDrift = {
  [N in keyof Commands]: Commands[N]["kind"] extends "plain"
    ? unknown extends Wire<N>["answer"]
      ? never
      : [Wire<N>["answer"]] extends [Relaxed<Reads<Commands[N]>, Wire<N>["answer"]>]
        ? never
        : N
    : never;
}[keyof Commands];

// Drift found and not yet mended on the client's side (the wire stays as it
// is). The list can only shrink: an entry that no longer drifts fails too.
type KnownDrift = never;

// A command without a row in GATEWAY_CALLS would send unchecked.
type Unsent = Exclude<keyof Commands, (typeof GATEWAY_CALLS)[number][2]>;

type NewSendDrift = Exclude<SendDrift, KnownDrift>;
type NewAnswerDrift = Exclude<AnswerDrift, KnownDrift>;
type Mended = Exclude<KnownDrift, SendDrift | AnswerDrift>;

// A failure names the commands.
export const sendsFit: [NewSendDrift] extends [never] ? true : `sent otherwise than read: ${NewSendDrift}` = true;
export const answersFit: [NewAnswerDrift] extends [never] ? true : `read otherwise than written: ${NewAnswerDrift}` = true;
export const everyCommandSent: [Unsent] extends [never] ? true : `no row in GATEWAY_CALLS: ${Unsent}` = true;
export const knownDriftCurrent: [Mended] extends [never] ? true : `no longer drifts, drop it from KnownDrift: ${Mended}` = true;
