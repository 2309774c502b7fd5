import { Cloud, Cpu, Server, Sparkles, type LucideIcon } from "lucide-react";
import type { AvailableModels } from "../../lib/types";

export interface ExtraKey {
  label: string;
  placeholder: string;
  link: string;
  linkText: string;
}

export interface ProviderCard {
  id: string;
  name: string;
  description: string;
  icon: LucideIcon;
  needsKey: boolean;
  keyPlaceholder?: string;
  keyLink?: string;
  keyLinkText?: string;
  badge?: string;
  extraKey?: ExtraKey;
}

export const PROVIDERS: ProviderCard[] = [
  {
    id: "openai",
    name: "OpenAI",
    description: "GPT + embeddings",
    icon: Sparkles,
    needsKey: true,
    keyPlaceholder: "sk-...",
    keyLink: "https://platform.openai.com/api-keys",
    keyLinkText: "Get Key",
    badge: "Recommended",
  },
  {
    id: "anthropic",
    name: "Anthropic",
    description: "Claude + Voyage",
    icon: Cloud,
    needsKey: true,
    keyPlaceholder: "sk-ant-...",
    keyLink: "https://console.anthropic.com/settings/keys",
    keyLinkText: "Get Key",
    extraKey: {
      label: "Voyage AI Key",
      placeholder: "pa-...",
      link: "https://dashboard.voyageai.com/api-keys",
      linkText: "Get Key",
    },
  },
  {
    id: "gemini",
    name: "Gemini",
    description: "Google AI",
    icon: Cpu,
    needsKey: true,
    keyPlaceholder: "AIza...",
    keyLink: "https://aistudio.google.com/app/apikey",
    keyLinkText: "Get Key",
  },
  { id: "ollama", name: "Ollama", description: "Local, free", icon: Server, needsKey: false, badge: "Free" },
];

export const FALLBACK_MODELS: Record<string, AvailableModels> = {
  openai: {
    embedding_models: ["text-embedding-3-small", "text-embedding-3-large"],
    chat_models: ["gpt-4o-mini", "gpt-4o", "gpt-4.1"],
  },
  anthropic: {
    embedding_models: ["voyage-3-lite", "voyage-3", "voyage-code-3"],
    chat_models: ["claude-sonnet-4-20250514", "claude-3-5-haiku-20241022"],
  },
  gemini: { embedding_models: ["text-embedding-004"], chat_models: ["gemini-2.0-flash", "gemini-1.5-pro"] },
  ollama: { embedding_models: ["nomic-embed-text", "all-minilm"], chat_models: ["llama3.2", "mistral"] },
};

export const OLLAMA_ADDRESS = "localhost:11434";

export function providerCard(id: string): ProviderCard | undefined {
  return PROVIDERS.find((p) => p.id === id);
}

export function fallbackModels(provider: string): AvailableModels {
  return Object.hasOwn(FALLBACK_MODELS, provider) ? FALLBACK_MODELS[provider] : { embedding_models: [], chat_models: [] };
}

// A preferred model when one is given, else the list's first, else nothing.
export function initialChoice(preferred: string | null | undefined, models: string[]): string {
  if (preferred) return preferred;
  return models[0] ?? "";
}
