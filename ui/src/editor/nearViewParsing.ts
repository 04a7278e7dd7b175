// Parsing of a very large file near what is shown. The editor's parse runs from the top of the text,
// so a view at the end of a file of megabytes would wait for all of it to be parsed, and until then
// every keystroke would spend its share of time parsing text above, far out of sight. Here, when the
// view lies far into a large text, the parse starts at a line a little above the view; the text
// skipped is parsed when it comes into view (from the top again, reusing what was parsed below).

import { Language, LanguageSupport, ParseContext } from "@codemirror/language";
import { Parser, Tree, type Input, type PartialParse, type TreeFragment } from "@lezer/common";

/** Texts from this length (in characters) may be parsed from near the view. */
export const NEAR_VIEW_MIN_LENGTH = 512 * 1024;
/** How far above the view the parse starts: enough for the constructs that hold the view's lines. */
const LEAD = 32 * 1024;

// Where the parse of each tree made here started, in that tree's coordinates.
const parseStarts = new WeakMap<Tree, number>();

/** The language of `support` parsed from near the view in large texts, and as before in others. */
export function parsedNearView(support: LanguageSupport): LanguageSupport {
  const lang = support.language;
  return new LanguageSupport(new Language(lang.data, new NearViewParser(lang.parser), [], lang.name), support.support);
}

class NearViewParser extends Parser {
  constructor(private readonly inner: Parser) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const cx = ParseContext.get();
    const whole = ranges.length === 1 && ranges[0].from === 0 && ranges[0].to === input.length;
    if (!cx || !whole || input.length < NEAR_VIEW_MIN_LENGTH) return this.inner.createParse(input, fragments, ranges);
    const start = startFor(input, fragments, cx.viewport.from);
    if (start === 0) return this.inner.createParse(input, fragments, ranges);
    // The text above `start` is parsed once it comes into view.
    const skipped = (cx as unknown as { skipped?: { from: number; to: number }[] }).skipped;
    if (!skipped?.some((r) => r.from <= 0 && r.to >= start)) cx.skipUntilInView(0, start);
    return new ParseFrom(this.inner.createParse(input, fragments, [{ from: start, to: input.length }]), start);
  }
}

/** Where to start: where the last parse started while the view is still a little below it, else a line start `LEAD` above the view. */
function startFor(input: Input, fragments: readonly TreeFragment[], viewFrom: number): number {
  if (viewFrom < 2 * LEAD) return 0;
  for (const f of fragments) {
    const at = parseStarts.get(f.tree);
    if (at === undefined) continue;
    const start = at - f.offset;
    if (f.from <= start && start < f.to && start <= viewFrom && viewFrom - start <= 4 * LEAD) return start;
  }
  const near = viewFrom - LEAD;
  const before = input.read(Math.max(0, near - 4096), near);
  const lineEnd = before.lastIndexOf("\n");
  return lineEnd === -1 ? near : near - before.length + lineEnd + 1;
}

/** A parse of the text from `start` on, giving a tree of the whole text with nothing above `start`. */
class ParseFrom implements PartialParse {
  constructor(
    private readonly inner: PartialParse,
    private readonly start: number,
  ) {}

  get parsedPos() {
    return this.inner.parsedPos;
  }

  get stoppedAt() {
    return this.inner.stoppedAt;
  }

  stopAt(pos: number) {
    this.inner.stopAt(pos);
  }

  advance(): Tree | null {
    const tree = this.inner.advance();
    if (!tree) return null;
    const whole = new Tree(tree.type, [tree], [this.start], this.start + tree.length);
    parseStarts.set(whole, this.start);
    return whole;
  }
}
