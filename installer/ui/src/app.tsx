// The installer's page: the state of the flow, its operations, and the screens.
import type { ComponentChildren, JSX } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { appWindow, failureMessage, invoke, listen } from "./bridge";
import { renderLegalText } from "./markdown";
import { drawStillLayers } from "./still_layers";
import {
  clampPercent,
  configFromTheme,
  initialConfig,
  initialProgress,
  megabytes,
  productLetter,
  showsMailMark,
  type InstallConfig,
  type InstallDefaults,
  type ProductTheme,
  type ProgressPayload,
  type Screen,
  type UpdateInfo,
} from "./records";

// The uninstall entry starts the installer's copy with --uninstall, and the
// installer opens the page with this query so that it comes up on the
// uninstall screen instead of the form.
function startedAsUninstaller(): boolean {
  return new URLSearchParams(window.location.search).get("mode") === "uninstall";
}

// The two legal screens: which file each shows and its fixed texts.
const kLegalScreens = {
  license: {
    filename: (theme: ProductTheme) => theme.legal?.eula,
    fallback: "eula.md",
    title: "Contratto di licenza",
    subtitle: "EULA — End User License Agreement",
    failure: "Impossibile caricare il contratto di licenza.",
    version: "EULA v2.1 — Ultimo aggiornamento: Marzo 2026",
  },
  privacy: {
    filename: (theme: ProductTheme) => theme.legal?.privacy,
    fallback: "privacy.md",
    title: "Informativa sulla privacy",
    subtitle: "GDPR — Regolamento (UE) 2016/679",
    failure: "Impossibile caricare l'informativa sulla privacy.",
    version: "Privacy Policy v3.0 — Conforme GDPR — Marzo 2026",
  },
} as const;

export function App() {
  const [screen, setScreen] = useState<Screen>("loading");
  const [theme, setTheme] = useState<ProductTheme | null>(null);
  const [, setDefaults] = useState<InstallDefaults | null>(null);
  const [config, setConfig] = useState<InstallConfig>(initialConfig);
  const [progress, setProgress] = useState<ProgressPayload>(initialProgress);
  const [error, setError] = useState<string | null>(null);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [applyingUpdate, setApplyingUpdate] = useState(false);

  useEffect(() => listen<ProgressPayload>("install-progress", (payload) => setProgress(payload)), []);

  useEffect(() => {
    let cancelled = false;
    const uninstaller = startedAsUninstaller();
    (async () => {
      try {
        const loaded = await invoke<ProductTheme>("get_theme");
        if (cancelled) return;
        setTheme(loaded);
        const proposed = await invoke<InstallDefaults>("get_defaults", { theme: loaded });
        if (cancelled) return;
        setDefaults(proposed);
        setConfig(configFromTheme(loaded, proposed));
        setScreen(uninstaller ? "uninstall" : "install");
        document.body.dataset.state = "ready";
      } catch (failure) {
        if (cancelled) return;
        setError(failureMessage(failure));
        document.body.dataset.state = "error";
        return;
      }
      if (uninstaller) return;
      try {
        const offered = await invoke<UpdateInfo | null>("check_update");
        if (cancelled || !offered) return;
        setUpdateInfo(offered);
        setScreen("update");
      } catch {
        // No update offer is shown when the check fails.
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  const handleBrowse = useCallback(async () => {
    try {
      const chosen = await invoke<string | null>("browse_folder");
      if (typeof chosen === "string" && chosen !== "") setConfig((c) => ({ ...c, installPath: chosen }));
    } catch (failure) {
      console.error("Browse folder failed:", failure);
    }
  }, []);

  const handleInstall = useCallback(async (sent: InstallConfig) => {
    setScreen("progress");
    setProgress(initialProgress);
    try {
      await invoke<null>("start_install", { config: sent });
      setScreen("complete");
    } catch (failure) {
      setError(failureMessage(failure));
      setScreen("install");
    }
  }, []);

  const handleUninstall = useCallback(async (removeUserData: boolean) => {
    setScreen("progress");
    setProgress(initialProgress);
    try {
      await invoke<null>("start_uninstall", { removeUserData });
      await appWindow.close();
    } catch (failure) {
      setError(failureMessage(failure));
      setScreen("uninstall");
    }
  }, []);

  const handleLaunch = useCallback(async () => {
    try {
      await invoke<null>("launch_app", { installPath: config.installPath, productId: theme?.productId });
    } catch {
      // The window closes whether or not the product started.
    }
    await appWindow.close().catch(() => {});
  }, [config.installPath, theme]);

  const handleClose = useCallback(() => {
    appWindow.close().catch(() => {});
  }, []);

  const handleUpdate = useCallback(async () => {
    if (!updateInfo) return;
    setApplyingUpdate(true);
    setScreen("update-progress");
    setProgress(initialProgress);
    try {
      await invoke<null>("apply_update", { updateInfo });
      setScreen("complete");
    } catch (failure) {
      setError(failureMessage(failure));
      setScreen("update");
    } finally {
      setApplyingUpdate(false);
    }
  }, [updateInfo]);

  const handleDismissUpdate = useCallback(() => {
    setUpdateInfo(null);
    setScreen("install");
  }, []);

  if (screen === "loading" || !theme) {
    return (
      <div class="loading">
        <TitleBar />
        <div class="loading-column" role="status" aria-live="polite">
          <div class="loading-text">CARICAMENTO...</div>
          {error !== null && <div class="message">{error}</div>}
        </div>
      </div>
    );
  }

  const showError = error !== null && (screen === "install" || screen === "uninstall" || screen === "update");
  const backToInstall = () => setScreen("install");
  const installForm = (
    <InstallForm
      theme={theme}
      config={config}
      onChange={setConfig}
      onBrowse={handleBrowse}
      onInstall={() => handleInstall(config)}
    />
  );
  let card: JSX.Element;
  switch (screen) {
    case "install":
      card = installForm;
      break;
    case "progress":
    case "update-progress":
      card = <ProgressCard progress={progress} />;
      break;
    case "complete":
      card = <CompleteCard theme={theme} onLaunch={handleLaunch} onClose={handleClose} />;
      break;
    case "license":
    case "privacy": {
      const legal = kLegalScreens[screen];
      // Keyed by screen: each visit loads its text afresh, also when both
      // screens name the same file.
      card = (
        <LegalCard
          key={screen}
          filename={legal.filename(theme) ?? legal.fallback}
          title={legal.title}
          subtitle={legal.subtitle}
          failure={legal.failure}
          version={legal.version}
          onBack={backToInstall}
        />
      );
      break;
    }
    case "uninstall":
      card = <UninstallCard theme={theme} onUninstall={handleUninstall} onCancel={backToInstall} />;
      break;
    case "update":
      card = updateInfo ? (
        <UpdateCard info={updateInfo} applying={applyingUpdate} onUpdate={handleUpdate} onDismiss={handleDismissUpdate} />
      ) : (
        installForm
      );
      break;
  }

  return (
    <div class="layout">
      <TitleBar />
      <LeftPanel theme={theme} />
      <main class="right-panel">
        <RightDecoration />
        <div class="right-content">
          {showError && (
            <div class="error-line" role="alert">
              {error}
            </div>
          )}
          <div class="card-area">
            <div class="card" key={screen} data-screen={screen}>
              {card}
            </div>
          </div>
          <footer class="footer">
            <span class="footer-line">© 2026 Quenmar Systems</span>
            <span class="footer-links">
              <button type="button" class="footer-link" onClick={() => setScreen("license")}>
                Licenza
              </button>
              <button type="button" class="footer-link" onClick={() => setScreen("privacy")}>
                Privacy
              </button>
            </span>
          </footer>
        </div>
      </main>
    </div>
  );
}

// A title-bar button: its label is also its tooltip; it is left out of the
// keyboard's tab order.
function TitleBarButton(props: { label: string; close?: boolean; onClick: () => void; children: ComponentChildren }) {
  return (
    <button
      type="button"
      class={props.close ? "titlebar-button close" : "titlebar-button"}
      tabIndex={-1}
      title={props.label}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function TitleBar() {
  const [maximised, setMaximised] = useState(false);
  const readState = useCallback(() => {
    appWindow.isMaximised().then((value) => setMaximised(value === true), () => {});
  }, []);
  useEffect(() => {
    readState();
    window.addEventListener("resize", readState);
    return () => window.removeEventListener("resize", readState);
  }, [readState]);
  const toggle = useCallback(() => {
    appWindow.toggleMaximised().then(readState, () => {});
  }, [readState]);
  const onDragPress = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.detail === 2) {
      toggle();
      return;
    }
    appWindow.startDragging().catch(() => {});
  };
  const maximiseLabel = maximised ? "Ripristina" : "Schermo intero / Ingrandisci";
  return (
    <header class="titlebar">
      <div class="titlebar-drag" data-drag-region onMouseDown={onDragPress}>
        <MailMark size={14} />
        <span class="titlebar-text">Quenmar Mail Setup</span>
      </div>
      <div class="titlebar-buttons">
        <TitleBarButton label="Riduci a icona" onClick={() => appWindow.minimise().catch(() => {})}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0" y="4.5" width="10" height="1" fill="currentColor" />
          </svg>
        </TitleBarButton>
        <TitleBarButton label={maximiseLabel} onClick={toggle}>
          {maximised ? (
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="2.5" y="0.5" width="7" height="7" fill="none" stroke="currentColor" />
              <rect x="0.5" y="2.5" width="7" height="7" fill="#0a0a0a" stroke="currentColor" />
            </svg>
          ) : (
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" />
            </svg>
          )}
        </TitleBarButton>
        <TitleBarButton label="Chiudi" close onClick={() => appWindow.close().catch(() => {})}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0.5 0.5 L9.5 9.5 M9.5 0.5 L0.5 9.5" stroke="currentColor" stroke-width="1.1" />
          </svg>
        </TitleBarButton>
      </div>
    </header>
  );
}

// The maker's mail mark: two orange shapes, an envelope flap over a body.
function MailMark({ size, label }: { size: number; label?: string }) {
  return (
    <svg
      class="mail-mark"
      width={size}
      height={size}
      viewBox="0 0 279 281"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : "true"}
    >
      <path fill="#ff9530" d="M20 40 H259 a20 20 0 0 1 20 20 V82 L139.5 170 L0 82 V60 a20 20 0 0 1 20 -20 Z" />
      <path fill="#ff9530" d="M0 112 L139.5 200 L279 112 V241 a20 20 0 0 1 -20 20 H20 a20 20 0 0 1 -20 -20 Z" />
    </svg>
  );
}

const watermark = "POWERED BY QUENMAR · ".repeat(8);

function LeftPanel({ theme }: { theme: ProductTheme }) {
  const mail = showsMailMark(theme);
  const panel = useRef<HTMLElement>(null);
  const still = useRef<HTMLCanvasElement>(null);
  const grain = useRef<HTMLDivElement>(null);
  useEffect(() => drawStillLayers(panel.current!, still.current!, grain.current!, "still-drawn"), []);
  return (
    <aside class="left-panel" ref={panel}>
      <div class="lp-base" />
      <div class="lp-dots" />
      <div class="lp-shade" />
      <div class="lp-grain" ref={grain} />
      <canvas class="lp-still" ref={still} aria-hidden="true" />
      <div class="lp-glow" />
      <div class="lp-watermark" aria-hidden="true">
        <div class="lp-watermark-track">
          <span>{watermark}</span>
          <span>{watermark}</span>
        </div>
      </div>
      <div class="lp-content">
        <div class={mail ? "product-icon mail fade-in d1" : "product-icon fade-in d1"}>
          {mail ? <MailMark size={48} label="Quenmar Webmail" /> : <span class="product-letter">{productLetter(theme.productName)}</span>}
        </div>
        <div class="product-name fade-in d2">{theme.productName}</div>
        <div class="product-maker fade-in d3">by Quenmar</div>
        <div class="product-tagline fade-in d4">{theme.productTagline}</div>
      </div>
    </aside>
  );
}

function RightDecoration() {
  return (
    <div class="rp-decoration" aria-hidden="true">
      <div class="rp-blob one" />
      <div class="rp-blob two" />
      <div class="rp-dots">
        {Array.from({ length: 10 }, (_, i) => (
          <span key={i} class={"rp-dot n" + i} />
        ))}
      </div>
    </div>
  );
}

function CheckRow({ label, checked, onToggle }: { label: string; checked: boolean; onToggle: () => void }) {
  return (
    <div
      class={checked ? "check-row checked" : "check-row"}
      role="checkbox"
      aria-checked={checked}
      tabIndex={0}
      onClick={onToggle}
      onKeyDown={(event) => {
        if (event.key === " " || event.key === "Enter") {
          event.preventDefault();
          onToggle();
        }
      }}
    >
      <span class="check-box">
        {checked && (
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 6.2 L5 8.6 L9.6 3.6" fill="none" stroke="#ffffff" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
          </svg>
        )}
      </span>
      <span class="check-label">{label}</span>
    </div>
  );
}

function InstallForm(props: {
  theme: ProductTheme;
  config: InstallConfig;
  onChange: (update: (config: InstallConfig) => InstallConfig) => void;
  onBrowse: () => void;
  onInstall: () => void;
}) {
  const { theme, config, onChange } = props;
  const estimated = theme.payload?.estimatedSize;
  const flip = (key: "desktopShortcut" | "startMenuEntry" | "autoStart") => () =>
    onChange((c) => ({ ...c, [key]: !c[key] }));
  return (
    <div class="form">
      <h1 class="title">{"Installa " + theme.productName}</h1>
      <p class="subtitle">{"Versione " + theme.version + (estimated ? " — " + estimated : "")}</p>
      <label class="field-label" for="install-path">
        Cartella di installazione
      </label>
      <div class="folder-row">
        <input
          id="install-path"
          class="input mono"
          type="text"
          spellcheck={false}
          value={config.installPath}
          onInput={(event) => {
            const value = event.currentTarget.value;
            onChange((c) => ({ ...c, installPath: value }));
          }}
        />
        <button type="button" class="browse-button" onClick={props.onBrowse}>
          Sfoglia
        </button>
      </div>
      <div class="options">
        {theme.options.desktopShortcut && (
          <CheckRow label="Crea collegamento sul desktop" checked={config.desktopShortcut} onToggle={flip("desktopShortcut")} />
        )}
        {theme.options.startMenuEntry && (
          <CheckRow label="Aggiungi al menu Start" checked={config.startMenuEntry} onToggle={flip("startMenuEntry")} />
        )}
        {theme.options.autoStart && (
          <CheckRow label="Avvia automaticamente all'accensione" checked={config.autoStart} onToggle={flip("autoStart")} />
        )}
      </div>
      {theme.customFields.length > 0 && (
        <>
          <hr class="separator" />
          {theme.customFields.map((field) => (
            <div class="custom-field" key={field.key}>
              <label class="field-label" for={"custom-" + field.key}>
                {field.label}
              </label>
              <input
                id={"custom-" + field.key}
                class="input"
                type="text"
                placeholder={field.defaultValue ?? ""}
                value={config.customFieldValues[field.key] ?? ""}
                onInput={(event) => {
                  const value = event.currentTarget.value;
                  onChange((c) => ({ ...c, customFieldValues: { ...c.customFieldValues, [field.key]: value } }));
                }}
              />
            </div>
          ))}
        </>
      )}
      <div class="spacer" />
      <button type="button" class="button primary" onClick={props.onInstall}>
        Installa
      </button>
    </div>
  );
}

function ProgressCard({ progress }: { progress: ProgressPayload }) {
  const clamped = clampPercent(progress.percent);
  return (
    <div class="progress-card">
      <div class="progress-header">
        <span>Installazione in corso...</span>
        <span class="progress-percent">{Math.round(clamped) + "%"}</span>
      </div>
      <div
        class="progress-track"
        role="progressbar"
        aria-label="Avanzamento installazione"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={clamped}
      >
        <div class="progress-fill" style={{ width: clamped + "%" }} />
      </div>
      {progress.detail ? <div class="progress-detail">{progress.detail}</div> : null}
      {progress.currentFile ? <div class="progress-file">{progress.currentFile}</div> : null}
    </div>
  );
}

function CompleteCard(props: { theme: ProductTheme; onLaunch: () => void; onClose: () => void }) {
  return (
    <div class="complete">
      <div class="success-mark fade-in d1">
        <svg width="28" height="28" viewBox="0 0 24 24" aria-hidden="true">
          <path d="M5 12.5 L10 17.5 L19 7" fill="none" stroke="#22c55e" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" />
        </svg>
      </div>
      <h1 class="success-title fade-in d2">Installazione completata!</h1>
      <p class="subtitle fade-in d3">{props.theme.productName + " è pronto per l'uso"}</p>
      <button type="button" class="button primary" onClick={props.onLaunch}>
        {"Avvia " + props.theme.productName}
      </button>
      <button type="button" class="link-button" onClick={props.onClose}>
        Chiudi senza avviare
      </button>
    </div>
  );
}

type LegalState = { kind: "loading" } | { kind: "ready"; html: string } | { kind: "failed" };

function LegalCard(props: {
  filename: string;
  title: string;
  subtitle: string;
  failure: string;
  version: string;
  onBack: () => void;
}) {
  const [state, setState] = useState<LegalState>({ kind: "loading" });
  useEffect(() => {
    let cancelled = false;
    setState({ kind: "loading" });
    invoke<string>("get_legal_text", { filename: props.filename }).then(
      (text) => {
        if (!cancelled) setState({ kind: "ready", html: renderLegalText(String(text)) });
      },
      () => {
        if (!cancelled) setState({ kind: "failed" });
      },
    );
    return () => {
      cancelled = true;
    };
  }, [props.filename]);
  return (
    <div class="legal">
      <div class="legal-head">
        <button type="button" class="back-button" aria-label="Indietro" onClick={props.onBack}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M10 3 L5 8 L10 13" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
          </svg>
        </button>
        <div>
          <h1 class="title">{props.title}</h1>
          <p class="subtitle">{props.subtitle}</p>
        </div>
      </div>
      <LegalBox state={state} failure={props.failure} />
      <button type="button" class="button secondary" onClick={props.onBack}>
        Ho letto, torna all'installazione
      </button>
      <p class="legal-version">{props.version}</p>
    </div>
  );
}

function LegalBox({ state, failure }: { state: LegalState; failure: string }): JSX.Element {
  if (state.kind === "ready") return <div class="legal-box" dangerouslySetInnerHTML={{ __html: state.html }} />;
  return (
    <div class="legal-box">
      <p>{state.kind === "loading" ? "Caricamento..." : failure}</p>
    </div>
  );
}

function UninstallCard(props: { theme: ProductTheme; onUninstall: (removeUserData: boolean) => void; onCancel: () => void }) {
  const [removeUserData, setRemoveUserData] = useState(false);
  const name = props.theme.productName;
  return (
    <div class="form">
      <h1 class="title">{"Disinstalla " + name}</h1>
      <p class="subtitle">{""}</p>
      <p class="warning">
        {"Stai per rimuovere " +
          name +
          " dal tuo computer. Tutti i file del programma verranno eliminati dalla cartella di installazione."}
      </p>
      <CheckRow
        label="Rimuovi anche i dati utente (password salvate, config)"
        checked={removeUserData}
        onToggle={() => setRemoveUserData((v) => !v)}
      />
      <div class="button-row">
        <button type="button" class="button destructive" onClick={() => props.onUninstall(removeUserData)}>
          Disinstalla
        </button>
        <button type="button" class="button secondary" onClick={props.onCancel}>
          Annulla
        </button>
      </div>
    </div>
  );
}

function UpdateCard(props: { info: UpdateInfo; applying: boolean; onUpdate: () => void; onDismiss: () => void }) {
  const { info } = props;
  return (
    <div class="update">
      <div>
        <h1 class="title">Aggiornamento disponibile</h1>
        <p class="subtitle">{"Versione " + info.version}</p>
      </div>
      {info.mandatory && <div class="badge">Aggiornamento obbligatorio — impossibile saltare</div>}
      {info.notes ? (
        <div class="notes">
          <div class="notes-heading">NOTE DI RILASCIO</div>
          <p class="notes-text">{info.notes}</p>
        </div>
      ) : null}
      {info.size > 0 && <div class="download-size">{"Dimensione download: " + megabytes(info.size)}</div>}
      <div class="update-buttons">
        <button type="button" class="button primary" disabled={props.applying} onClick={props.onUpdate}>
          {props.applying ? "Aggiornamento in corso..." : "Aggiorna ora"}
        </button>
        {!info.mandatory && (
          <button type="button" class="link-button" disabled={props.applying} onClick={props.onDismiss}>
            Aggiorna dopo
          </button>
        )}
      </div>
    </div>
  );
}
