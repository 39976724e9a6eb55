// Arithmetic of the virtual list: which rows to draw, where a pointer falls between rows,
// how far to scroll to show a row. h = row height, n = number of items, top = scroll
// position, view = visible height, hh = header height (0 without a header).

/** Rows drawn beyond each edge of the visible part. */
export const OVERSCAN = 8;

/** The rows to draw: indexes first..end-1. */
export function rowWindow(top, view, h, n) {
  const first = Math.max(0, Math.min(Math.floor(top / h), n) - OVERSCAN);
  const end = Math.min(n, Math.ceil((top + view) / h) + OVERSCAN);
  return { first, end: Math.max(first, end) };
}

/** What a scroll bar needs: the scrolled fraction and the visible share of the whole. */
export function scrollState(top, view, total) {
  const fraction = total <= view ? 0 : top / Math.max(1, total - view);
  const share = Math.min(1, view / Math.max(1, total));
  return [fraction, share];
}

/** The gap between rows under an offset from the top of the box: 0 (before the first row) to n. */
export function gapIndex(offset, scrollTop, h, hh, n) {
  const gap = Math.floor((offset - hh + scrollTop) / h + 0.5);
  return Math.min(n, Math.max(0, gap));
}

/** The scroll position that brings row i fully into view below the header, or null to stay. */
export function revealTop(i, h, hh, scrollTop, clientHeight) {
  const y = i * h;
  if (y < scrollTop) return y;
  if (y + h + hh > scrollTop + clientHeight) return y + h + hh - clientHeight;
  return null;
}

/** Rows per page for paging keys. */
export function rowsPerPage(view, h) {
  return Math.max(1, Math.floor(view / h) - 2);
}
