// Element actions shared by the components.

/** Calls `measure(node)` on the first layout of the element and whenever its size changes. */
export function resized(node, measure) {
  let current = measure;
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => current(node));
  observer?.observe(node);
  return {
    update(next) {
      current = next;
    },
    destroy() {
      observer?.disconnect();
    },
  };
}

/** Focuses a text field and selects its text when it appears. */
export function focusSelect(node) {
  node.focus();
  node.select?.();
}
