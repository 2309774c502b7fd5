import type { AnchorHTMLAttributes } from "react";
import { safeHttpUrl } from "../../lib/safeUrl";

export interface ExternalAnchorProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href" | "target" | "rel"> {
  href: string | null | undefined;
}

// An outside link: opens in a new window, which the shell's link opener hands to the browser.
// An address that is not http(s) is drawn the same way but leads nowhere.
export function ExternalAnchor({ href, children, ...props }: ExternalAnchorProps) {
  const safe = safeHttpUrl(href);
  if (!safe) {
    return (
      <span data-unsafe-href="" {...(props as AnchorHTMLAttributes<HTMLSpanElement>)}>
        {children}
      </span>
    );
  }
  return (
    <a href={safe} target="_blank" rel="noopener noreferrer" {...props}>
      {children}
    </a>
  );
}
