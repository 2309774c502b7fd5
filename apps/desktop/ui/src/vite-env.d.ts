/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_WEBSITE_URL?: string;
  readonly VITE_DISCORD_URL?: string;
  readonly VITE_DOCS_URL?: string;
}
