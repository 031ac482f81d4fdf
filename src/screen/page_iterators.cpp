/*
 * Walks a page list up or down in three units: runs of rows, single rows and prompt blocks.
 * RowIterator takes chunks from a PageIterator and uses up each one before asking for the next,
 * while PromptIterator moves by itself, row by row, reading the semantic prompt of each. The
 * position is held in an optional that is emptied when the walk ends, so later calls to next keep
 * returning nothing. Limits are inclusive, whereas a chunk's end is exclusive.
 */
#include "screen/page_iterators.h"

#include "core/assert.h"
#include "screen/page_list.h"

namespace tolvik::screen {

namespace {

std::optional<Pin> lastRowOf(PageListNode* node) noexcept {
  if (node == nullptr) return std::nullopt;
  // The page must hold at least one row: 24 rows give row 23, but 0 would wrap to 65,535.
  return Pin{node, static_cast<std::uint16_t>(node->page.size.rows - 1), 0, false};
}

std::optional<Pin> firstRowOf(PageListNode* node) noexcept {
  if (node == nullptr) return std::nullopt;
  return Pin{node, 0, 0, false};
}

// Whether `a` lies at or before `b` in the list (same node: row, then
// column; otherwise b's node follows a's).
[[maybe_unused]] bool notAfter(const Pin& a, const Pin& b) noexcept {
  if (a.node == b.node) return a.y < b.y || (a.y == b.y && a.x <= b.x);
  // Only nodes after a's are searched, so a `b` on an earlier page runs off the end and gives
  // false.
  for (const PageListNode* n = a.node->next; n != nullptr; n = n->next) {
    if (n == b.node) return true;
  }
  return false;
}

SemanticPrompt promptOf(const Pin& p) noexcept {
  TOLVIK_ASSERT(p.y < p.node->page.size.rows);
  return p.node->page.getRow(p.y)->semanticPrompt();
}

// Works on a copy, so the pin that the search goes on with keeps its own column.
Pin column0(Pin p) noexcept {
  p.x = 0;
  p.garbage = false;
  return p;
}

} // namespace

// ---- PageIterator ----

std::optional<Chunk> PageIterator::next() noexcept {
  if (!row) return std::nullopt;
  const Pin r = *row;
  const std::uint16_t rows_in_page = r.node->page.size.rows;

  if (direction == Direction::down) {
    if (limit && limit->node == r.node) {
      row.reset(); // finished either way
      // A start past the limit on the same page yields nothing. Otherwise row 4 with limit 9 gives
      // [4, 10).
      if (r.y > limit->y) return std::nullopt;
      return Chunk{r.node, r.y, static_cast<std::uint16_t>(limit->y + 1)};
    }
    // Past the last node this becomes none, so the next call ends the walk.
    row = firstRowOf(r.node->next);
    return Chunk{r.node, r.y, rows_in_page};
  }

  if (limit && limit->node == r.node) {
    row.reset();
    if (r.y < limit->y) return std::nullopt;
    // Chunks keep start below end even going up: row 7 with limit 3 gives [3, 8), to be read from
    // its end.
    return Chunk{r.node, limit->y, static_cast<std::uint16_t>(r.y + 1)};
  }
  row = lastRowOf(r.node->prev);
  return Chunk{r.node, 0, static_cast<std::uint16_t>(r.y + 1)};
}

// ---- RowIterator ----

RowIterator RowIterator::over(PageIterator it) noexcept {
  RowIterator rows{it, std::nullopt, 0};
  // The first chunk is loaded here because next hands out `offset` before it advances.
  rows.chunk = rows.page_it.next();
  if (rows.chunk) {
    rows.offset = rows.page_it.direction == Direction::down ? rows.chunk->start
                                                            : static_cast<std::uint16_t>(rows.chunk->end - 1);
  }
  return rows;
}

std::optional<Pin> RowIterator::next() noexcept {
  if (!chunk) return std::nullopt;
  const Pin result{chunk->node, offset, 0, false};

  if (page_it.direction == Direction::down) {
    offset = static_cast<std::uint16_t>(offset + 1);
    if (offset >= chunk->end) {
      chunk = page_it.next();
      if (chunk) offset = chunk->start;
    }
  } else if (offset == 0) {
    // Row 0 has to be tested before the chunk's start: whole pages start at 0 too, and there the
    // walk must go on with the page above.
    chunk = page_it.next();
    if (chunk) offset = static_cast<std::uint16_t>(chunk->end - 1);
  } else if (offset == chunk->start) {
    // Going up, a chunk starts at a row other than 0 only when the limit cut it, so no further
    // chunk can follow.
    chunk.reset();
  } else {
    offset = static_cast<std::uint16_t>(offset - 1);
  }
  return result;
}

// ---- PromptIterator ----

std::optional<Pin> PromptIterator::next() noexcept {
  return direction == Direction::down ? nextDown() : nextUp();
}

std::optional<Pin> PromptIterator::nextDown() noexcept {
  if (!current) return std::nullopt;
  Pin p = *current;

  // Skip rows outside any prompt.
  while (promptOf(p) == SemanticPrompt::none) {
    const DownResult below = p.down(1);
    if (atLimit(p) || below.isOverflow()) {
      current.reset();
      return std::nullopt;
    }
    p = below.pin;
  }

  // A walk that begins on a continuation row reports that row, as going down never looks back for
  // the prompt row.
  const Pin result = column0(p);
  if (atLimit(p)) {
    current.reset();
    return result;
  }
  // Step over the rest of this prompt block.
  for (;;) {
    const DownResult below = p.down(1);
    if (below.isOverflow()) {
      current.reset();
      return result;
    }
    p = below.pin;
    if (promptOf(p) != SemanticPrompt::prompt_continuation) {
      // This row may itself be a prompt, so it is left for the next call, which also tests it
      // against the limit.
      current = p;
      return result;
    }
    if (atLimit(p)) {
      current.reset();
      return result;
    }
  }
}

std::optional<Pin> PromptIterator::nextUp() noexcept {
  if (!current) return std::nullopt;
  Pin p = *current;

  SemanticPrompt kind = promptOf(p);
  while (kind == SemanticPrompt::none) {
    const std::optional<Pin> above = p.up(1);
    if (atLimit(p) || !above) {
      current.reset();
      return std::nullopt;
    }
    p = *above;
    kind = promptOf(p);
  }

  if (kind == SemanticPrompt::prompt) {
    // With no row above, up(1) gives none and ends the walk just as the limit does.
    if (atLimit(p)) current.reset();
    else current = p.up(1);
    return column0(p);
  }

  // A continuation row: its block's first row lies above it.
  if (atLimit(p)) {
    // The limit forbids looking higher for the prompt row, so this row stands for its block.
    current.reset();
    return column0(p);
  }
  const Pin start = p;
  Pin top = p;
  for (;;) {
    const std::optional<Pin> above = top.up(1);
    if (!above) {
      current.reset();
      return column0(start);
    }
    switch (promptOf(*above)) {
    case SemanticPrompt::prompt:
      // For rows prompt, continuation, continuation entered at the last, the first is returned and
      // the search resumes one row above it.
      if (atLimit(*above)) current.reset();
      else current = above->up(1);
      return column0(*above);
    case SemanticPrompt::none:
      // A block without its prompt row: it begins at the topmost continuation.
      current = *above;
      return column0(top);
    case SemanticPrompt::prompt_continuation:
      if (atLimit(*above)) {
        current.reset();
        return column0(start);
      }
      top = *above;
      break;
    }
  }
}

// ---- PageList: iterator construction ----

PageIterator PageList::pageIterator(Point tl, std::optional<Point> br) const noexcept {
  const std::optional<Pin> start = pin(tl);
  TOLVIK_ASSERT(start.has_value());
  std::optional<Pin> end;
  if (br) {
    end = pin(*br);
    TOLVIK_ASSERT(end.has_value());
  } else {
    end = bottomRightPin(tl.tag);
    // An iterator without a row is finished from the outset, so the caller's loop simply does not
    // run.
    if (!end) return PageIterator{std::nullopt, std::nullopt, Direction::down};
  }
  TOLVIK_ASSERT(notAfter(*start, *end));
  return PageIterator{start, end, Direction::down};
}

RowIterator PageList::rowIterator(Point tl) const noexcept {
  const std::optional<Pin> start = pin(tl);
  TOLVIK_ASSERT(start.has_value());
  const std::optional<Pin> end = bottomRightPin(tl.tag);
  if (!end) return RowIterator{PageIterator{std::nullopt, std::nullopt, Direction::down}, std::nullopt, 0};
  TOLVIK_ASSERT(notAfter(*start, *end));
  return RowIterator::over(PageIterator{start, end, Direction::down});
}

// The pins are not checked against each other: a limit that the walk never meets lets it run to
// the end of the list.
PromptIterator PageList::promptIterator(Pin start, std::optional<Pin> limit,
                                        Direction direction) const noexcept {
  return PromptIterator{start, limit, direction};
}

} // namespace tolvik::screen
