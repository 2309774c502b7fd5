// Addresses taken from remote data (site addresses, permalinks) become links only when they are
// absolute http or https URLs; anything else ("javascript:", "data:", relative text) gets no link.
export function safeHttpUrl(address: string | null | undefined): string | undefined {
  if (!address) return undefined;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  return url.href;
}

const PLUGIN_SEARCH_PATH = "/wp-admin/plugin-install.php?tab=search&s=trelmo-ai-internal-linking";

// The site's plugin-install search for the companion plugin; none when the site address is not http(s).
export function pluginInstallUrl(baseUrl: string): string | undefined {
  if (!safeHttpUrl(baseUrl)) return undefined;
  return safeHttpUrl(baseUrl.replace(/\/$/, "") + PLUGIN_SEARCH_PATH);
}
