// The parts of the installer's records that the page reads. Everything else
// the installer sends is kept as it came and passed back unchanged.
export interface CustomField {
  key: string;
  label: string;
  defaultValue?: string | null;
}

export interface ProductTheme {
  productId: string;
  productName: string;
  productTagline: string;
  version: string;
  options: { desktopShortcut: boolean; startMenuEntry: boolean; autoStart: boolean };
  customFields: CustomField[];
  legal?: { eula?: string | null; privacy?: string | null } | null;
  payload?: { estimatedSize?: string | null } | null;
  [key: string]: unknown;
}

export interface InstallDefaults {
  installPath: string;
  [key: string]: unknown;
}

export interface InstallConfig {
  installPath: string;
  desktopShortcut: boolean;
  startMenuEntry: boolean;
  autoStart: boolean;
  customFieldValues: Record<string, string>;
}

export interface UpdateInfo {
  version: string;
  notes: string;
  size: number;
  mandatory: boolean;
  [key: string]: unknown;
}

export interface ProgressPayload {
  percent: number;
  currentFile?: string | null;
  detail?: string | null;
}

export type Screen =
  | "loading"
  | "install"
  | "progress"
  | "complete"
  | "license"
  | "privacy"
  | "uninstall"
  | "update"
  | "update-progress";

export const initialConfig: InstallConfig = {
  installPath: "",
  desktopShortcut: true,
  startMenuEntry: true,
  autoStart: false,
  customFieldValues: {},
};

export const initialProgress: ProgressPayload = { percent: 0 };

// The form as the description offers it: the folder of the defaults, each
// option as the description sets it, and every non-empty default value.
export function configFromTheme(theme: ProductTheme, defaults: InstallDefaults): InstallConfig {
  const customFieldValues: Record<string, string> = {};
  for (const field of theme.customFields) {
    if (typeof field.defaultValue === "string" && field.defaultValue !== "") {
      customFieldValues[field.key] = field.defaultValue;
    }
  }
  return {
    installPath: defaults.installPath,
    desktopShortcut: theme.options.desktopShortcut,
    startMenuEntry: theme.options.startMenuEntry,
    autoStart: theme.options.autoStart,
    customFieldValues,
  };
}

// The maker's mail product gets its own mark instead of a letter.
export function showsMailMark(theme: ProductTheme): boolean {
  return theme.productId === "mail" || theme.productId === "webmail" || theme.productName.toLowerCase().includes("mail");
}

export function productLetter(name: string): string {
  const first = Array.from(name)[0];
  return first === undefined ? "" : first.toUpperCase();
}

export function clampPercent(percent: number): number {
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

export function megabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1) + " MB";
}
