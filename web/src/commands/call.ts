// How the page names a core command: each area module describes its commands once (the
// name, every keyed argument with its type and whether the core requires it, and the
// answer's type) and calls them only through that description. The descriptions are
// collected here so a test can hold them against the core's own command table: a
// command or argument renamed on one side fails the tests instead of a user's click.
// This is the one module that sends a call to the core.

import { invoke } from '../platform';

/** One keyed argument: its value type, and whether the core accepts it missing or null. */
export interface ArgSpec<T = unknown, Optional extends boolean = boolean> {
  readonly optional: Optional;
  /** Never set: it only carries the value's type. */
  readonly value?: T;
}

export const required = <T>(): ArgSpec<T, false> => ({ optional: false });
export const optional = <T>(): ArgSpec<T, true> => ({ optional: true });

export type ArgSpecs = Record<string, ArgSpec>;

export interface Command<A extends ArgSpecs, R> {
  readonly name: string;
  readonly args: A;
  /** The request is the raw bytes of a body (with headers), not keyed arguments. */
  readonly rawBody: boolean;
  /** Never set: it only carries the answer's type. */
  readonly answer?: R;
}

/** Carries an answer type into `command` without a value. */
export interface Answer<R> {
  readonly answer?: R;
}
export const returns = <R>(): Answer<R> => ({});

type RequiredKeys<A> = { [K in keyof A]: A[K] extends ArgSpec<unknown, false> ? K : never }[keyof A];
type OptionalKeys<A> = Exclude<keyof A, RequiredKeys<A>>;
type ValueOf<S> = S extends ArgSpec<infer T, boolean> ? T : never;

/** The argument object a command takes: required keys present, optional ones may be left out or null. */
export type ArgsOf<A extends ArgSpecs> = { [K in RequiredKeys<A>]: ValueOf<A[K]> } & {
  [K in OptionalKeys<A>]?: ValueOf<A[K]> | null;
};

type ArgList<A extends ArgSpecs> = [RequiredKeys<A>] extends [never] ? [args?: ArgsOf<A>] : [args: ArgsOf<A>];

/** The description of a command as the checking test reads it. */
export interface DescribedCommand {
  name: string;
  args: Record<string, { optional: boolean }>;
  rawBody: boolean;
}

const described: DescribedCommand[] = [];

/** Every command the page's area modules describe (those loaded so far). */
export function describedCommands(): readonly DescribedCommand[] {
  return described;
}

function describe<A extends ArgSpecs, R>(name: string, args: A, rawBody: boolean): Command<A, R> {
  const c: Command<A, R> = { name, args, rawBody };
  described.push({ name, args, rawBody });
  return c;
}

/** Describes a command taking keyed arguments. */
export function command<A extends ArgSpecs, R>(name: string, args: A, _answer: Answer<R>): Command<A, R> {
  return describe<A, R>(name, args, false);
}

/** Describes a command whose request is a raw body with headers. */
export function rawCommand<R>(name: string, _answer: Answer<R>): Command<Record<string, never>, R> {
  return describe<Record<string, never>, R>(name, {}, true);
}

/**
 * Calls a command. Resolves with its answer; rejects with the core's error value as it
 * came (a string or an ApiError object).
 */
export function call<A extends ArgSpecs, R>(c: Command<A, R>, ...args: ArgList<A>): Promise<R> {
  return invoke<R>(c.name, (args[0] ?? {}) as Record<string, unknown>);
}

/** Fire-and-forget: the caller never waits and a failure is of no interest to anyone. */
export function send<A extends ArgSpecs, R>(c: Command<A, R>, ...args: ArgList<A>): void {
  call(c, ...args).catch(() => undefined);
}

/** Calls a raw-body command with the bytes and headers of its request. */
export function callRaw<R>(
  c: Command<Record<string, never>, R>,
  body: ArrayBuffer | ArrayBufferView,
  headers: Record<string, string>,
): Promise<R> {
  return invoke<R>(c.name, body, { headers });
}

/**
 * A call the page's entry sends before the application's code has loaded, by name:
 * the startup list names its commands as plain data (checked against the core's table
 * by the same test) so the entry stays small.
 */
export function callByName(name: string, args: Record<string, unknown>): Promise<unknown> {
  return invoke(name, args);
}
