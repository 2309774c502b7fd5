import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { AiProviderPage } from "./AiProviderPage";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, toastTexts } from "../test/fixtures";
import type { AiSettings } from "../lib/types";

let bridge: FakeBridge;
let stored: AiSettings;

const MODELS = {
  openai: { embedding_models: ["text-embedding-3-small", "text-embedding-3-large", "text-embedding-ada-002"], chat_models: ["gpt-4o-mini", "gpt-4o"] },
  anthropic: { embedding_models: ["voyage-3-lite", "voyage-3"], chat_models: ["claude-3-5-haiku-20241022", "claude-sonnet-4-20250514"] },
  gemini: { embedding_models: ["text-embedding-004"], chat_models: ["gemini-2.0-flash"] },
} as Record<string, { embedding_models: string[]; chat_models: string[] }>;

beforeEach(() => {
  stored = { provider: "openai", embedding_model: null, chat_model: null, has_api_key: false };
  bridge = installFakeBridge()
    .on("get_ai_settings", () => stored)
    .on("fetch_models", (args) => {
      const lists = MODELS[args.provider as string];
      if (!lists) throw "Failed to fetch models: connection refused";
      return lists;
    })
    .reply("test_api_key", { success: true, error: null })
    .reply("save_api_key", null)
    .on("save_ai_settings", (args) => {
      stored = {
        provider: args.provider as string,
        embedding_model: (args.embeddingModel as string) ?? "",
        chat_model: (args.chatModel as string) ?? "",
        has_api_key: args.provider === "ollama" || bridge.callsOf("save_api_key").some((c) => c.args.provider === args.provider),
      };
      return null;
    });
});
afterEach(() => {
  cleanup();
  clearToasts();
});

const badge = () => screen.getByTestId("connection-badge").textContent;
const selectValue = (label: string) => (screen.getByLabelText(label) as HTMLSelectElement).value;
const options = (label: string) => [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => o.value);
const connectButton = () => screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
const typeKey = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const calls = (cmd: string) => bridge.callsOf(cmd).map((c) => c.args);

describe("AI provider page", () => {
  it("shows the loading card until the settings arrive", () => {
    bridge.on("get_ai_settings", () => new Promise(() => {}));
    renderWithClient(<AiProviderPage />);
    expect(screen.getByText("Loading settings...")).toBeTruthy();
    expect(screen.getByText("AI Provider")).toBeTruthy();
    expect(screen.queryByText("Select Provider")).toBeNull();
  });

  it("opens on the stored provider, connected, with its stored models chosen", async () => {
    stored = { provider: "anthropic", embedding_model: "voyage-3", chat_model: "claude-sonnet-4-20250514", has_api_key: true };
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(screen.queryByLabelText("Embedding")).toBeTruthy());
    expect(screen.getByTestId("provider-anthropic").getAttribute("aria-pressed")).toBe("true");
    expect(badge()).toBe("Connected");
    expect([selectValue("Embedding"), selectValue("Chat")]).toEqual(["voyage-3", "claude-sonnet-4-20250514"]);
    expect(calls("fetch_models")).toEqual([{ provider: "anthropic" }]);
  });

  it("a stored Ollama is connected without a key and falls back to the built-in lists", async () => {
    stored = { provider: "ollama", embedding_model: "", chat_model: "", has_api_key: true };
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(screen.queryByLabelText("Embedding")).toBeTruthy());
    expect(badge()).toBe("Connected");
    expect(options("Embedding")).toEqual(["nomic-embed-text", "all-minilm"]);
    expect(options("Chat")).toEqual(["llama3.2", "mistral"]);
    expect([selectValue("Embedding"), selectValue("Chat")]).toEqual(["nomic-embed-text", "llama3.2"]);
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("Connect for Ollama stores only the provider, and reports Connected with the server down", async () => {
    renderWithClient(<AiProviderPage />);
    fireEvent.click(await screen.findByTestId("provider-ollama"));
    expect(screen.getByText("localhost:11434")).toBeTruthy();
    fireEvent.click(connectButton());
    await waitFor(() => expect(toastTexts()).toContainEqual(["Connected", "Successfully connected to Ollama"]));
    expect(calls("test_api_key")).toEqual([]);
    expect(calls("save_api_key")).toEqual([]);
    expect(calls("save_ai_settings")).toEqual([{ provider: "ollama" }]);
    await waitFor(() => expect(badge()).toBe("Connected"));
  });

  it.each([
    ["an empty Voyage field stores only the Anthropic key", "", [{ provider: "anthropic", apiKey: "sk-ant-1 " }]],
    ["a blank Voyage field stores only the Anthropic key", "   ", [{ provider: "anthropic", apiKey: "sk-ant-1 " }]],
    ["a Voyage key is stored after it under voyage", "pa-2", [{ provider: "anthropic", apiKey: "sk-ant-1 " }, { provider: "voyage", apiKey: "pa-2" }]],
  ])("Connect for Anthropic: %s", async (_what, voyage, saved) => {
    renderWithClient(<AiProviderPage />);
    fireEvent.click(await screen.findByTestId("provider-anthropic"));
    typeKey("API Key", "sk-ant-1 ");
    typeKey("Voyage AI Key", voyage);
    fireEvent.click(connectButton());
    await waitFor(() => expect(toastTexts()).toContainEqual(["Connected", "Successfully connected to Anthropic"]));
    expect(calls("test_api_key")).toEqual([{ provider: "anthropic", apiKey: "sk-ant-1 " }]);
    expect(calls("save_api_key")).toEqual(saved);
  });

  it("keeps Connect disabled while the key holds only spaces", async () => {
    renderWithClient(<AiProviderPage />);
    await screen.findByText("Select Provider");
    expect(connectButton().disabled).toBe(true);
    typeKey("API Key", "   ");
    expect(connectButton().disabled).toBe(true);
    typeKey("API Key", " k");
    expect(connectButton().disabled).toBe(false);
  });

  it.each([
    ["the provider's text", "OpenAI API error (401): invalid_api_key", "OpenAI API error (401): invalid_api_key"],
    ["Invalid API key without one", "", "Invalid API key"],
  ])("a refused key shows %s and stores nothing", async (_what, error, text) => {
    bridge.reply("test_api_key", { success: false, error });
    renderWithClient(<AiProviderPage />);
    await screen.findByText("Select Provider");
    typeKey("API Key", "sk-bad");
    fireEvent.click(connectButton());
    await waitFor(() => expect(toastTexts()).toEqual([["Connection Failed", text]]));
    expect(calls("save_api_key")).toEqual([]);
    expect(calls("save_ai_settings")).toEqual([]);
    expect((screen.getByLabelText("API Key") as HTMLInputElement).value).toBe("sk-bad");
    expect(connectButton().disabled).toBe(false);
  });

  it("a failing call during Connect shows Connection Error", async () => {
    bridge.fail("save_api_key", "Failed to store secret: no Secret Service");
    renderWithClient(<AiProviderPage />);
    await screen.findByText("Select Provider");
    typeKey("API Key", "sk-1");
    fireEvent.click(connectButton());
    await waitFor(() => expect(toastTexts()).toEqual([["Connection Error", "Failed to store secret: no Secret Service"]]));
  });

  it("switching provider with embedded content warns and still connects; the first models are chosen and stored only by Save", async () => {
    stored = { provider: "openai", embedding_model: "text-embedding-3-large", chat_model: "gpt-4o", has_api_key: true };
    const warning = "Embedding dimension changes from 3072 to 768; 120 embedded chunks must be re-processed.";
    bridge.on("save_ai_settings", (args) => {
      stored = { provider: args.provider as string, embedding_model: "", chat_model: "", has_api_key: true };
      return args.embeddingModel === undefined ? warning : null;
    });
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(selectValue("Embedding")).toBe("text-embedding-3-large"));
    fireEvent.click(screen.getByTestId("provider-gemini"));
    expect(screen.queryByLabelText("Embedding")).toBeNull();
    typeKey("API Key", "AIza-1");
    fireEvent.click(connectButton());
    await waitFor(() => expect(toastTexts()).toEqual([["Re-processing Required", warning], ["Connected", "Successfully connected to Gemini"]]));
    expect(calls("save_ai_settings")).toEqual([{ provider: "gemini" }]);
    await waitFor(() => expect(badge()).toBe("Connected"));
    await waitFor(() => expect([selectValue("Embedding"), selectValue("Chat")]).toEqual(["text-embedding-004", "gemini-2.0-flash"]));
    expect(screen.queryByLabelText("API Key")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Settings Saved", "Your AI configuration has been saved"]));
    expect(calls("save_ai_settings").at(-1)).toEqual({ provider: "gemini", embeddingModel: "text-embedding-004", chatModel: "gemini-2.0-flash" });
  });

  it("Save reports a failure; a refresh replaces the lists or keeps them", async () => {
    stored = { provider: "openai", embedding_model: "text-embedding-3-small", chat_model: "gpt-4o-mini", has_api_key: true };
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(screen.queryByLabelText("Embedding")).toBeTruthy());
    fireEvent.change(screen.getByLabelText("Chat"), { target: { value: "gpt-4o" } });

    MODELS.openai = { embedding_models: ["text-embedding-3-small", "new-embed"], chat_models: ["gpt-4o-mini", "gpt-4o", "gpt-5"] };
    fireEvent.click(screen.getByRole("button", { name: "Refresh models" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Models Refreshed", "Available models have been updated"]));
    expect(options("Chat")).toEqual(["gpt-4o-mini", "gpt-4o", "gpt-5"]);
    expect(selectValue("Chat")).toBe("gpt-4o");

    bridge.fail("fetch_models", "Failed to fetch models: timeout");
    fireEvent.click(screen.getByRole("button", { name: "Refresh models" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Refresh Failed", "Using cached model list"]));
    expect(options("Chat")).toEqual(["gpt-4o-mini", "gpt-4o", "gpt-5"]);

    bridge.fail("save_ai_settings", "Database error: readonly database");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Save Failed", "Database error: readonly database"]));
  });

  it("choosing another card drops the models; the connected provider's card brings them back", async () => {
    stored = { provider: "openai", embedding_model: "text-embedding-3-large", chat_model: "gpt-4o", has_api_key: true };
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(screen.queryByLabelText("Embedding")).toBeTruthy());
    fireEvent.change(screen.getByLabelText("Chat"), { target: { value: "gpt-4o-mini" } });
    fireEvent.click(screen.getByTestId("provider-anthropic"));
    expect(badge()).toBe("Not Connected");
    expect(screen.queryByLabelText("Embedding")).toBeNull();
    fireEvent.click(screen.getByTestId("provider-openai"));
    await waitFor(() => expect([selectValue("Embedding"), selectValue("Chat")]).toEqual(["text-embedding-3-large", "gpt-4o"]));
  });

  it("a stored model the list lacks stays visible as the choice", async () => {
    stored = { provider: "openai", embedding_model: "my-custom-embed", chat_model: "gpt-4o", has_api_key: true };
    renderWithClient(<AiProviderPage />);
    await waitFor(() => expect(screen.queryByLabelText("Embedding")).toBeTruthy());
    expect(options("Embedding")[0]).toBe("my-custom-embed");
    expect(selectValue("Embedding")).toBe("my-custom-embed");
  });

  it("a failing settings query shows OpenAI, not connected", async () => {
    bridge.fail("get_ai_settings", "Database error: locked");
    renderWithClient(<AiProviderPage />);
    await screen.findByText("Select Provider");
    expect(screen.getByTestId("provider-openai").getAttribute("aria-pressed")).toBe("true");
    expect(badge()).toBe("Not Connected");
    const link = within(screen.getByTestId("provider-card")).getByRole("link") as HTMLAnchorElement;
    expect(link.textContent).toBe("Get Key");
    expect(link.target).toBe("_blank");
    expect(link.href).toMatch(/^https:\/\//);
  });
});
