// The text contrast check the end-to-end scripts share.

// The lowest contrast ratio (WCAG 2) between a shown text and the background it sits on, with
// the element that has it. The background is the nearest opaque one up the tree, else the
// root's, else white as the browser paints a page.
export async function lowestContrast(page, root = 'body') {
  return page.evaluate((root) => {
    const rgb = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return null;
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r, g, b, a };
    };
    const luminance = ({ r, g, b }) => {
      const channel = (v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const backgroundOf = (element) => {
      for (let at = element; at; at = at.parentElement) {
        const colour = rgb(getComputedStyle(at).backgroundColor);
        if (colour && colour.a >= 0.99) return colour;
      }
      return { r: 255, g: 255, b: 255, a: 1 };
    };
    let lowest = { ratio: Infinity, text: null };
    for (const element of document.querySelectorAll(`${root}, ${root} *`)) {
      const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!own || !element.checkVisibility?.({ visibilityProperty: true, opacityProperty: true })) continue;
      const text = rgb(getComputedStyle(element).color);
      if (!text) continue;
      const [a, b] = [luminance(text), luminance(backgroundOf(element))].sort((x, y) => y - x);
      const ratio = (a + 0.05) / (b + 0.05);
      if (ratio < lowest.ratio) lowest = { ratio, text: element.textContent.trim().slice(0, 40) };
    }
    return lowest;
  }, root);
}

