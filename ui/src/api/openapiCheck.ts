// Compares types.ts and what the client sends with the service's API
// description. Used by openapi.test.ts only; the bundle never imports it.
import ts from "typescript";

export interface Schema {
  $ref?: string;
  type?: string;
  enum?: string[];
  anyOf?: Schema[];
  items?: Schema;
  properties?: Record<string, Schema>;
  required?: string[];
}

export interface Operation {
  parameters?: { name: string; in: string; required: boolean }[];
  requestBody?: { content: { "application/json": { schema: Schema } } };
  responses?: Record<string, { content?: { "application/json": { schema: Schema } } }>;
}

export interface ApiDescription {
  paths: Record<string, Record<string, Operation>>;
  components: { schemas: Record<string, Schema> };
}

// Where the UI's name for a model differs from the service's.
const COUNTERPARTS: Record<string, string> = {
  AuditEventResponse: "AuditEvent",
  AuditListResponse: "AuditList",
  AuditVerifyResponse: "AuditVerify",
  RuleInfoResponse: "RuleInfo",
  RulesListResponse: "RulesList",
};
export const counterpart = (model: string) => COUNTERPARTS[model] ?? model;
const refName = (ref: string) => ref.replace("#/components/schemas/", "");

// --- what a type admits, for a schema and a TypeScript type alike ---

type Kind = "string" | "number" | "boolean" | "null" | "array" | "object" | "any";

interface Shape {
  kinds: Set<Kind>;
  /** The only strings admitted, when it is a set of literals. */
  literals: Set<string> | null;
  items: Shape | null;
  /** The named model or interface, when the shape is exactly one. */
  ref: string | null;
}

const shape = (kinds: Kind[], extra: Partial<Shape> = {}): Shape => ({
  kinds: new Set(kinds),
  literals: null,
  items: null,
  ref: null,
  ...extra,
});

function union(parts: Shape[]): Shape {
  const kinds = new Set(parts.flatMap((p) => [...p.kinds]));
  const strings = parts.filter((p) => p.kinds.has("string"));
  const literals =
    strings.length > 0 && strings.every((p) => p.literals) ? new Set(strings.flatMap((p) => [...p.literals!])) : null;
  const refs = parts.map((p) => p.ref).filter((r): r is string => r !== null);
  const items = parts.find((p) => p.items)?.items ?? null;
  return { kinds, literals, items, ref: refs.length === 1 ? refs[0] : null };
}

function schemaShape(s: Schema): Shape {
  if (s.$ref) return shape(["object"], { ref: refName(s.$ref) });
  if (s.anyOf) return union(s.anyOf.map(schemaShape));
  switch (s.type) {
    case "string":
      return shape(["string"], { literals: s.enum ? new Set(s.enum) : null });
    case "integer":
    case "number":
      return shape(["number"]);
    case "boolean":
    case "null":
    case "object":
      return shape([s.type]);
    case "array":
      return shape(["array"], { items: s.items ? schemaShape(s.items) : null });
    default:
      return shape(["any"]);
  }
}

// --- types.ts, read with the compiler's parser ---

interface Member {
  optional: boolean;
  type: ts.TypeNode | undefined;
}

function readTypes(text: string) {
  const source = ts.createSourceFile("types.ts", text, ts.ScriptTarget.Latest);
  const interfaces = new Map<string, ts.InterfaceDeclaration>();
  const aliases = new Map<string, ts.TypeAliasDeclaration>();
  source.forEachChild((node) => {
    if (ts.isInterfaceDeclaration(node)) interfaces.set(node.name.text, node);
    if (ts.isTypeAliasDeclaration(node)) aliases.set(node.name.text, node);
  });

  // An interface's own members over those of the interfaces it extends.
  function members(name: string): Map<string, Member> {
    const out = new Map<string, Member>();
    const decl = interfaces.get(name)!;
    for (const clause of decl.heritageClauses ?? []) {
      for (const base of clause.types) {
        const baseName = base.expression.getText(source);
        if (interfaces.has(baseName)) members(baseName).forEach((m, key) => out.set(key, m));
      }
    }
    for (const m of decl.members) {
      if (ts.isPropertySignature(m)) out.set(m.name.getText(source), { optional: m.questionToken !== undefined, type: m.type });
    }
    return out;
  }

  function shapeOf(node: ts.TypeNode | undefined): Shape {
    if (!node) return shape(["any"]);
    switch (node.kind) {
      case ts.SyntaxKind.StringKeyword:
        return shape(["string"]);
      case ts.SyntaxKind.NumberKeyword:
        return shape(["number"]);
      case ts.SyntaxKind.BooleanKeyword:
        return shape(["boolean"]);
      case ts.SyntaxKind.TypeLiteral:
        return shape(["object"]);
    }
    if (ts.isParenthesizedTypeNode(node)) return shapeOf(node.type);
    if (ts.isUnionTypeNode(node)) return union(node.types.map(shapeOf));
    if (ts.isArrayTypeNode(node)) return shape(["array"], { items: shapeOf(node.elementType) });
    if (ts.isLiteralTypeNode(node)) {
      const lit = node.literal;
      if (ts.isStringLiteral(lit)) return shape(["string"], { literals: new Set([lit.text]) });
      if (lit.kind === ts.SyntaxKind.NullKeyword) return shape(["null"]);
      if (lit.kind === ts.SyntaxKind.TrueKeyword || lit.kind === ts.SyntaxKind.FalseKeyword) return shape(["boolean"]);
      return shape(["number"]);
    }
    if (ts.isTypeReferenceNode(node)) {
      const name = node.typeName.getText(source);
      if (name === "Array") return shape(["array"], { items: shapeOf(node.typeArguments?.[0]) });
      if (aliases.has(name)) return shapeOf(aliases.get(name)!.type);
      if (interfaces.has(name)) return shape(["object"], { ref: name });
      if (name === "Record") return shape(["object"]);
    }
    return shape(["any"]);
  }

  return { has: (name: string) => interfaces.has(name), members, shapeOf };
}

// --- models ---

type Direction = "request" | "response";

// Models the UI sends are requests; those answered, and the models they
// name, are responses.
function directions(doc: ApiDescription): Map<string, Direction> {
  const out = new Map<string, Direction>();
  const mark = (s: Schema | undefined, d: Direction) => {
    if (!s) return;
    if (s.$ref) {
      const name = refName(s.$ref);
      if (out.has(name)) return;
      out.set(name, d);
      Object.values(doc.components.schemas[name]?.properties ?? {}).forEach((p) => mark(p, d));
    }
    s.anyOf?.forEach((a) => mark(a, d));
    mark(s.items, d);
  };
  for (const ops of Object.values(doc.paths)) {
    for (const op of Object.values(ops)) {
      mark(op.requestBody?.content["application/json"].schema, "request");
      Object.values(op.responses ?? {}).forEach((r) => mark(r.content?.["application/json"].schema, "response"));
    }
  }
  return out;
}

const fmt = (kinds: Set<Kind>) => [...kinds].sort().join(" | ");

function compareShapes(where: string, served: Shape, typed: Shape, d: Direction, problems: string[]) {
  if (served.kinds.has("any") || typed.kinds.has("any")) return;
  // An answer must fit the type; what the UI sends must fit the model.
  const [wide, narrow] = d === "response" ? [typed, served] : [served, typed];
  if ([...narrow.kinds].some((k) => !wide.kinds.has(k))) {
    problems.push(`${where} is ${fmt(typed.kinds)}, the service ${d === "response" ? "sends" : "takes"} ${fmt(served.kinds)}`);
    return;
  }
  if (served.literals && typed.literals) {
    const outside = [...narrow.literals!].filter((l) => !wide.literals!.has(l));
    if (outside.length > 0) problems.push(`${where} does not agree with the service on ${outside.sort().join(", ")}`);
  }
  if (served.ref && typed.ref && counterpart(served.ref) !== typed.ref) {
    problems.push(`${where} is ${typed.ref}, but the counterpart of ${served.ref} is ${counterpart(served.ref)}`);
  }
  if (served.items && typed.items) compareShapes(`${where}[]`, served.items, typed.items, d, problems);
}

/** What does not agree between the description's models and types.ts; empty when all do. */
export function typeProblems(doc: ApiDescription, typesText: string): string[] {
  const types = readTypes(typesText);
  const direction = directions(doc);
  const problems: string[] = [];
  for (const [model, schema] of Object.entries(doc.components.schemas)) {
    const name = counterpart(model);
    if (!types.has(name)) {
      problems.push(`${model} has no counterpart in types.ts (interface ${name})`);
      continue;
    }
    const d = direction.get(model) ?? "response";
    const props = schema.properties ?? {};
    const required = new Set(schema.required ?? []);
    const typed = types.members(name);
    for (const [key, s] of Object.entries(props)) {
      const m = typed.get(key);
      if (!m) problems.push(`${name}.${key} is missing (${model} has it)`);
      else {
        if (d === "request" && required.has(key) && m.optional) problems.push(`${name}.${key} is optional, but ${model} requires it`);
        compareShapes(`${name}.${key}`, schemaShape(s), types.shapeOf(m.type), d, problems);
      }
    }
    for (const [key, m] of typed) {
      if (key in props) continue;
      if (d === "request") problems.push(`${name}.${key} is not a field of ${model}`);
      else if (!m.optional) problems.push(`${name}.${key} is not in ${model}: make it optional, or describe it in the service`);
    }
  }
  return problems;
}

// --- requests ---

export interface SentRequest {
  method: string;
  url: URL;
  body: Record<string, unknown> | null;
}

/** The description's path pattern that a request path falls under. */
export function routeOf(doc: ApiDescription, path: string): string | null {
  const matches = (pattern: string) => new RegExp(`^${pattern.replace(/\{[^}]+\}/g, "[^/]+")}$`).test(path);
  return Object.keys(doc.paths).find(matches) ?? null;
}

/** What a request sends that its route does not take, or leaves out; empty when it fits. */
export function requestProblems(doc: ApiDescription, s: SentRequest): string[] {
  const where = `${s.method} ${s.url.pathname}`;
  const route = routeOf(doc, s.url.pathname);
  const op = route ? doc.paths[route][s.method.toLowerCase()] : undefined;
  if (!op) return [`${where} is not a route of the service`];
  const problems: string[] = [];
  const params = (op.parameters ?? []).filter((p) => p.in === "query");
  const asked = [...s.url.searchParams.keys()];
  for (const key of asked) if (!params.some((p) => p.name === key)) problems.push(`${where} sends ?${key}, which the route does not take`);
  for (const p of params) if (p.required && !asked.includes(p.name)) problems.push(`${where} leaves out ?${p.name}`);
  const ref = op.requestBody?.content["application/json"].schema.$ref;
  if (!ref) {
    if (s.body) problems.push(`${where} sends a body, which the route does not take`);
    return problems;
  }
  const model = refName(ref);
  const schema = doc.components.schemas[model];
  const body = s.body ?? {};
  for (const key of Object.keys(body)) if (!(key in (schema.properties ?? {}))) problems.push(`${where} sends ${key}, not a field of ${model}`);
  for (const key of schema.required ?? []) if (!(key in body)) problems.push(`${where} leaves out ${key}`);
  return problems;
}
