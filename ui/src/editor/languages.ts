// Which syntax mode and which status-line name a file gets, by the part of its name after the
// last "." in lower case (a name without "." counts whole).

export type LanguageMode =
  | "typescript"
  | "tsx"
  | "javascript"
  | "jsx"
  | "python"
  | "rust"
  | "html"
  | "css"
  | "json"
  | "markdown"
  | "cpp"
  | "java"
  | "sql"
  | "xml"
  | "yaml";

/** The key of the tables: the extension in lower case, or the whole name in lower case. */
export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf(".");
  return (dot === -1 ? name : name.slice(dot + 1)).toLowerCase();
}

const MODES: Record<string, LanguageMode> = {
  ts: "typescript",
  mts: "typescript",
  tsx: "tsx",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "jsx",
  py: "python",
  rs: "rust",
  html: "html",
  htm: "html",
  css: "css",
  scss: "css",
  less: "css",
  json: "json",
  jsonc: "json",
  md: "markdown",
  mdx: "markdown",
  cpp: "cpp",
  cc: "cpp",
  h: "cpp",
  hpp: "cpp",
  c: "cpp",
  java: "java",
  sql: "sql",
  xml: "xml",
  svg: "xml",
  yaml: "yaml",
  yml: "yaml",
};

const NAMES: Record<string, string> = {
  ts: "TypeScript",
  mts: "TypeScript",
  tsx: "TSX",
  js: "JavaScript",
  mjs: "JavaScript",
  cjs: "JavaScript",
  jsx: "JSX",
  py: "Python",
  rs: "Rust",
  html: "HTML",
  htm: "HTML",
  css: "CSS",
  scss: "SCSS",
  less: "Less",
  json: "JSON",
  jsonc: "JSON",
  md: "Markdown",
  mdx: "MDX",
  cpp: "C++",
  cc: "C++",
  hpp: "C++",
  h: "C/C++",
  c: "C",
  java: "Java",
  sql: "SQL",
  xml: "XML",
  svg: "SVG",
  yaml: "YAML",
  yml: "YAML",
  go: "Go",
  rb: "Ruby",
  php: "PHP",
  kt: "Kotlin",
  swift: "Swift",
  sh: "Shell",
  bash: "Shell",
  zsh: "Shell",
  toml: "TOML",
  ini: "INI",
  env: "ENV",
  dockerfile: "Dockerfile",
  tf: "Terraform",
  lua: "Lua",
};

/** The syntax mode of a file, or null for plain text. */
export function languageModeFor(path: string): LanguageMode | null {
  return Object.hasOwn(MODES, extensionOf(path)) ? MODES[extensionOf(path)] : null;
}

/** The language's name for the status line; "Plain Text" when none is known. */
export function languageNameFor(path: string): string {
  const ext = extensionOf(path);
  return Object.hasOwn(NAMES, ext) ? NAMES[ext] : "Plain Text";
}
