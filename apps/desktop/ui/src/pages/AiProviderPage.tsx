import { useCallback, useEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { CircleCheckBig, CircleX, ExternalLink, Key, RefreshCw, Shield } from "lucide-react";
import {
  Alert,
  AlertDescription,
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Input,
  PageHeader,
  Select,
  Separator,
} from "../components/ui";
import { fetch_models, get_ai_settings, save_ai_settings, save_api_key, test_api_key } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import type { AvailableModels } from "../lib/types";
import { queryKeys } from "../app/queryClient";
import { failureToast, useToast } from "../app/toast";
import { ExternalAnchor } from "./common/ExternalAnchor";
import { PageBody } from "./PageBody";
import { fallbackModels, initialChoice, OLLAMA_ADDRESS, PROVIDERS, providerCard, type ProviderCard } from "./ai/providers";

type ConnectOutcome = { refusal: string } | { warning: string | null };

export function AiProviderPage() {
  const client = useQueryClient();
  const toast = useToast();
  const settingsQuery = useQuery({ queryKey: queryKeys.aiSettings(), queryFn: get_ai_settings });
  const settings = settingsQuery.data;

  const [selected, setSelectedState] = useState("openai");
  const [apiKey, setApiKey] = useState("");
  const [voyageKey, setVoyageKey] = useState("");
  const [models, setModels] = useState<AvailableModels | null>(null);
  const [embeddingChoice, setEmbeddingChoice] = useState("");
  const [chatChoice, setChatChoice] = useState("");

  // Lists that arrive for a provider no longer selected are dropped.
  const selectedRef = useRef(selected);
  const setSelected = (id: string) => {
    selectedRef.current = id;
    setSelectedState(id);
  };

  const loadModels = useCallback(async (provider: string, embedding?: string | null, chat?: string | null) => {
    let lists: AvailableModels;
    try {
      lists = await fetch_models(provider);
    } catch {
      lists = fallbackModels(provider);
    }
    if (selectedRef.current !== provider) return;
    setModels(lists);
    setEmbeddingChoice(initialChoice(embedding, lists.embedding_models));
    setChatChoice(initialChoice(chat, lists.chat_models));
  }, []);

  // On the first settings and whenever the delivered settings change.
  const seenSettings = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!settings) return;
    const key = JSON.stringify(settings);
    if (key === seenSettings.current) return;
    seenSettings.current = key;
    const provider = settings.provider || "openai";
    selectedRef.current = provider;
    setSelectedState(provider);
    if (settings.has_api_key) void loadModels(provider, settings.embedding_model, settings.chat_model);
  }, [settings, loadModels]);

  const card = providerCard(selected) ?? PROVIDERS[0];
  const connected = !!settings && settings.has_api_key && settings.provider === selected;

  const chooseCard = (id: string) => {
    setSelected(id);
    setApiKey("");
    setVoyageKey("");
    setModels(null);
    // The connected provider's own card shows its models again, the stored ones chosen.
    if (settings?.has_api_key && settings.provider === id) void loadModels(id, settings.embedding_model, settings.chat_model);
  };

  // A refused key stores nothing and is reported with the provider's text; a failing call is a Connection Error.
  const connection = useMutation({
    mutationFn: async ({ provider, key, voyage }: { provider: string; key: string; voyage: string }): Promise<ConnectOutcome> => {
      if (provider !== "ollama") {
        const test = await test_api_key(provider, key);
        if (!test.success) return { refusal: test.error || "Invalid API key" };
        await save_api_key(provider, key);
        if (provider === "anthropic" && voyage.trim() !== "") await save_api_key("voyage", voyage);
      }
      return { warning: await save_ai_settings(provider) };
    },
    onSuccess: async (outcome, { provider }) => {
      if ("refusal" in outcome) {
        toast.error("Connection Failed", outcome.refusal);
        return;
      }
      await loadModels(provider);
      if (typeof outcome.warning === "string") toast.error("Re-processing Required", outcome.warning);
      toast.success("Connected", `Successfully connected to ${providerCard(provider)?.name ?? provider}`);
      await client.invalidateQueries({ queryKey: queryKeys.aiSettings() });
      setApiKey("");
      setVoyageKey("");
    },
    onError: failureToast(toast, "Connection Error"),
  });

  const modelRefresh = useMutation({
    mutationFn: (provider: string) => fetch_models(provider),
    onSuccess: (lists, provider) => {
      if (selectedRef.current === provider) setModels(lists);
      toast.success("Models Refreshed", "Available models have been updated");
    },
    onError: () => toast.error("Refresh Failed", "Using cached model list"),
  });

  const saving = useMutation({
    mutationFn: ({ provider, embedding, chat }: { provider: string; embedding: string; chat: string }) =>
      save_ai_settings(provider, embedding, chat),
    onSuccess: (warning) => {
      if (typeof warning === "string") toast.error("Re-processing Required", warning);
      toast.success("Settings Saved", "Your AI configuration has been saved");
      void client.invalidateQueries({ queryKey: queryKeys.aiSettings() });
    },
    onError: failureToast(toast, "Save Failed"),
  });

  // Connecting and refreshing the lists share one busy state.
  const busy = connection.isPending || modelRefresh.isPending;
  const connect = () => connection.mutate({ provider: selected, key: apiKey, voyage: voyageKey });
  const refreshModels = () => modelRefresh.mutate(selected);
  const save = () => saving.mutate({ provider: selected, embedding: embeddingChoice, chat: chatChoice });

  const header = <PageHeader title="AI Provider" description="Configure AI provider and preferences" />;

  if (settingsQuery.isPending) {
    return (
      <PageBody pageId="settings-ai">
        {header}
        <Card>
          <CardContent className="flex flex-col items-center gap-2 py-10">
            <RefreshCw className="h-5 w-5 animate-spin text-muted-foreground" aria-hidden="true" />
            <p className="text-xs text-muted-foreground">Loading settings...</p>
          </CardContent>
        </Card>
      </PageBody>
    );
  }

  return (
    <PageBody pageId="settings-ai">
      {header}

      <Card>
        <CardHeader>
          <CardTitle className="text-sm">Select Provider</CardTitle>
        </CardHeader>
        <CardContent className="grid grid-cols-2 gap-3 md:grid-cols-4">
          {PROVIDERS.map((p) => (
            <ProviderButton key={p.id} provider={p} selected={p.id === selected} onClick={() => chooseCard(p.id)} />
          ))}
        </CardContent>
      </Card>

      <Card data-testid="provider-card">
        <CardHeader className="flex-row items-center justify-between">
          <div className="flex items-center gap-2">
            <card.icon className="h-4 w-4 text-primary" aria-hidden="true" />
            <CardTitle className="text-sm">{card.name}</CardTitle>
          </div>
          {connected ? (
            <Badge data-testid="connection-badge" variant="success">
              <CircleCheckBig className="h-3 w-3" aria-hidden="true" />
              Connected
            </Badge>
          ) : (
            <Badge data-testid="connection-badge" variant="secondary">
              <CircleX className="h-3 w-3" aria-hidden="true" />
              Not Connected
            </Badge>
          )}
        </CardHeader>
        <CardContent className="space-y-4">
          {!connected && card.needsKey && (
            <>
              <KeyField
                label="API Key"
                placeholder={card.keyPlaceholder}
                link={card.keyLink}
                linkText={card.keyLinkText}
                value={apiKey}
                onChange={setApiKey}
              />
              {card.extraKey && (
                <KeyField
                  label={card.extraKey.label}
                  placeholder={card.extraKey.placeholder}
                  link={card.extraKey.link}
                  linkText={card.extraKey.linkText}
                  value={voyageKey}
                  onChange={setVoyageKey}
                />
              )}
              <Button className="w-full" onClick={connect} loading={busy} disabled={apiKey.trim() === ""}>
                Connect
              </Button>
            </>
          )}
          {!connected && !card.needsKey && (
            <>
              <Alert variant="info">
                <AlertDescription>
                  Ollama must be running at <code className="rounded bg-info/10 px-1 text-[11px]">{OLLAMA_ADDRESS}</code>
                </AlertDescription>
              </Alert>
              <Button className="w-full" onClick={connect} loading={busy}>
                Connect
              </Button>
            </>
          )}
          {connected && models && (
            <>
              <Separator />
              <div className="flex items-center justify-between">
                <p className="text-sm font-medium">Models</p>
                <Button
                  variant="ghost"
                  size="sm"
                  className="w-7 px-0"
                  aria-label="Refresh models"
                  disabled={busy}
                  onClick={refreshModels}
                >
                  <RefreshCw className={mergeClassNames("h-3.5 w-3.5", busy && "animate-spin")} aria-hidden="true" />
                </Button>
              </div>
              <div className="grid gap-3 sm:grid-cols-2">
                <ModelSelect label="Embedding" models={models.embedding_models} value={embeddingChoice} onChange={setEmbeddingChoice} />
                <ModelSelect label="Chat" models={models.chat_models} value={chatChoice} onChange={setChatChoice} />
              </div>
              <Button onClick={save} loading={saving.isPending}>
                Save
              </Button>
            </>
          )}
        </CardContent>
      </Card>

      <p className="flex items-center gap-1.5 text-2xs text-muted-foreground">
        <Shield className="h-3 w-3" aria-hidden="true" />
        Keys stored securely in system keychain
      </p>
    </PageBody>
  );
}

function ProviderButton({ provider, selected, onClick }: { provider: ProviderCard; selected: boolean; onClick: () => void }) {
  const Icon = provider.icon;
  return (
    <button
      type="button"
      data-testid={`provider-${provider.id}`}
      aria-pressed={selected}
      onClick={onClick}
      className={mergeClassNames(
        "relative flex items-center gap-2.5 rounded-lg border p-3 text-left transition-colors",
        selected ? "border-primary bg-primary/5" : "hover:bg-accent",
      )}
    >
      <div className={mergeClassNames("flex h-8 w-8 shrink-0 items-center justify-center rounded-md", selected ? "bg-primary/10 text-primary" : "bg-muted text-muted-foreground")}>
        <Icon className="h-4 w-4" aria-hidden="true" />
      </div>
      <div className="min-w-0">
        <p className="text-sm font-medium">{provider.name}</p>
        <p className="truncate text-2xs text-muted-foreground">{provider.description}</p>
      </div>
      {provider.badge && (
        <Badge variant={provider.badge === "Recommended" ? "default" : "secondary"} className="absolute -right-1.5 -top-2 px-1.5 text-[10px]">
          {provider.badge}
        </Badge>
      )}
    </button>
  );
}

interface KeyFieldProps {
  label: string;
  placeholder?: string;
  link?: string;
  linkText?: string;
  value: string;
  onChange: (value: string) => void;
}

function KeyField({ label, placeholder, link, linkText, value, onChange }: KeyFieldProps) {
  const id = label.toLowerCase().replace(/\s+/g, "-");
  return (
    <div className="space-y-1.5">
      <div className="flex items-center justify-between">
        <label htmlFor={id} className="flex items-center gap-1.5 text-xs font-medium">
          <Key className="h-3 w-3" aria-hidden="true" />
          {label}
        </label>
        {link && (
          <ExternalAnchor href={link} className="flex items-center gap-1 text-xs text-primary hover:underline">
            {linkText}
            <ExternalLink className="h-3 w-3" aria-hidden="true" />
          </ExternalAnchor>
        )}
      </div>
      <Input id={id} type="password" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

function ModelSelect({ label, models, value, onChange }: { label: string; models: string[]; value: string; onChange: (v: string) => void }) {
  // A stored model that the list no longer offers is kept as an option, so the select shows what Save would store.
  const options = value !== "" && !models.includes(value) ? [value, ...models] : models;
  return (
    <Select label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((m) => (
        <option key={m} value={m}>
          {m}
        </option>
      ))}
    </Select>
  );
}
