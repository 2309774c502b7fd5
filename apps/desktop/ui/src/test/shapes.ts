// Checkers of JSON values, each typed by the interface type it stands for. A record's checker must name
// every field of its type with a checker of exactly that field's type, so the compiler holds the types of
// src/lib/types.ts to what the checkers accept, and the checkers hold the backend's fixtures to the types.

export interface Shape<T> {
  // Problems of `value` at `path`; none when it is a T.
  problems(value: unknown, path: string): string[];
  // Only for the compiler: keeps a Shape<string> from standing in for a Shape<string | null>.
  readonly exactly?: (value: T) => T;
}

export type ShapeOf<S> = S extends Shape<infer T> ? T : never;

const kind = (value: unknown) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value);

function primitive<T>(name: "string" | "number" | "boolean"): Shape<T> {
  return { problems: (value, path) => (typeof value === name ? [] : [`${path}: ${kind(value)}, expected ${name}`]) };
}

export const text: Shape<string> = primitive("string");
export const number: Shape<number> = primitive("number");
export const flag: Shape<boolean> = primitive("boolean");

export function nullable<T>(shape: Shape<T>): Shape<T | null> {
  return { problems: (value, path) => (value === null ? [] : shape.problems(value, path)) };
}

export function list<T>(shape: Shape<T>): Shape<T[]> {
  return {
    problems: (value, path) =>
      Array.isArray(value) ? value.flatMap((item, i) => shape.problems(item, `${path}[${i}]`)) : [`${path}: ${kind(value)}, expected array`],
  };
}

export function oneOf<const L extends string>(...words: L[]): Shape<L> {
  return {
    problems: (value, path) =>
      words.includes(value as L) ? [] : [`${path}: ${JSON.stringify(value)}, expected one of ${words.join(", ")}`],
  };
}

// A value any one of the shapes accepts.
export function anyOf<T extends unknown[]>(...shapes: { [K in keyof T]: Shape<T[K]> }): Shape<T[number]> {
  return {
    problems(value, path) {
      const each = (shapes as Shape<unknown>[]).map((shape) => shape.problems(value, path));
      return each.some((problems) => problems.length === 0) ? [] : [`${path}: matches none of its shapes (${each.map((p) => p.join("; ")).join(" | ")})`];
    },
  };
}

// A record with exactly these keys; an optional field (`?`) in T has no checker and fails to compile,
// since the backend writes every key of a record, absent values as null.
export function record<T>(fields: { [K in keyof T]-?: Shape<T[K]> }): Shape<T> {
  const entries = Object.entries(fields) as [string, Shape<unknown>][];
  return {
    problems(value, path) {
      if (kind(value) !== "object") return [`${path}: ${kind(value)}, expected record`];
      const object = value as Record<string, unknown>;
      const missing = entries.filter(([key]) => !(key in object)).map(([key]) => `${path}.${key}: missing`);
      const unknown = Object.keys(object)
        .filter((key) => !(key in fields))
        .map((key) => `${path}.${key}: not a field of the interface's type`);
      const wrong = entries.filter(([key]) => key in object).flatMap(([key, shape]) => shape.problems(object[key], `${path}.${key}`));
      return [...missing, ...unknown, ...wrong];
    },
  };
}
