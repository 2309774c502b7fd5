// Addresses of the maker's pages; set at build time, with these defaults.
export const WEBSITE_URL: string = import.meta.env.VITE_WEBSITE_URL ?? "https://orvane.app";
export const DISCORD_URL: string = import.meta.env.VITE_DISCORD_URL ?? "https://discord.gg/orvane";
export const DOCS_URL: string = import.meta.env.VITE_DOCS_URL ?? "https://docs.orvane.app";
