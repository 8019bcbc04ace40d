// Fitting the header into the window. The search field gives up width first (it shrinks down to
// its minimum in the flex layout); when that is not enough, the remote buttons show their icons
// only ("icons"), and last the repository and branch names are shortened ("tight").
// `useHeaderFit` keeps the header's `data-fit` attribute at the widest level whose content fits,
// checked again whenever the header is resized or its content changes; the controls' classes
// follow the attribute (the `header` group's data variants).
import { useLayoutEffect, type RefObject } from 'react';

export const headerFits = ['full', 'icons', 'tight'] as const;
export type HeaderFit = (typeof headerFits)[number];

/** Tries the levels from the widest and leaves the first one that fits (else the narrowest) set. */
export function fitHeader(header: HTMLElement): HeaderFit {
  for (const level of headerFits) {
    header.dataset.fit = level;
    if (header.scrollWidth <= header.clientWidth) return level;
  }
  return 'tight';
}

export function useHeaderFit(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const header = ref.current;
    if (!header) return;
    const fit = () => void fitHeader(header);
    fit();
    // Only the content is watched, not attributes, so setting `data-fit` does not come back here.
    const content = new MutationObserver(fit);
    content.observe(header, { childList: true, subtree: true, characterData: true });
    const size = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit);
    size?.observe(header);
    return () => {
      content.disconnect();
      size?.disconnect();
    };
  }, [ref]);
}
