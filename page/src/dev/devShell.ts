// `npm run dev` only: a simulated shell so the page can be worked on in a
// plain browser. It keeps a small keep-awake state, answers the page's
// requests the way the application does and sends "status" once a second
// while something runs. From the browser console:
//   devShell.addCommand("npm run dev", "~/src/site")  a wrapped command starts
//   devShell.endCommands()                             they all end
//   devShell.confirmOff()                              the tray asks to turn off
//   devShell.failNext("Could not keep the computer awake.")  also fails a sign-up
//   devShell.offerUpdate("0.4.0", "Fixes:\n  - ...")      the update host offers one
//   devShell.failInstall()                              the next installation fails
import type {
  CommandStatus,
  Request,
  SettingKey,
  Settings,
  Status,
  UpdateStatus,
} from "../data/types";
import { type FakeShell, baseStatus, installFakeShell } from "../testing/fakeShell";

const now = () => Math.floor(Date.now() / 1000);

// The keys of the on/off settings.
type SwitchedSetting = {
  [K in keyof Settings]: Settings[K] extends boolean ? K : never;
}[keyof Settings];

const SETTING_KEYS: Partial<Record<SettingKey, SwitchedSetting>> = {
  display: "keepDisplayAwake",
  battery: "stopOnBattery",
  launch: "activateAtLaunch",
  notify: "notifyOnEnd",
  update: "installUpdates",
  usage: "shareUsage",
};

class Simulation {
  settings: Settings = { ...baseStatus().settings, notifyOnEnd: true };
  startAtLogin = false;
  session: { endsAt: number | null; total: number | null } | null = null;
  commands: Omit<CommandStatus, "elapsedSeconds">[] = [];
  nextCommandId = 1;
  nextFailure: string | null = null;
  update: UpdateStatus | null = null;
  installFails = false;

  constructor(private readonly shell: FakeShell) {
    shell.on("get_status", () => this.status());
    shell.on("command", ({ request }) => this.apply(request));
    shell.on("sign_up", () => {
      this.takeFailure();
      this.settings.signup = "done";
      return this.pushed();
    });
    shell.on("install_update", () => {
      if (this.update && !this.update.installing) {
        const progress = this.update.ready ? null : 0;
        this.update = { ...this.update, installing: true, error: null, progress };
        this.push();
      }
      return null;
    });
    shell.on("dismiss_update", ({ version }) => {
      if (this.update) this.update = { ...this.update, dismissed: version === this.update.version };
      this.push();
      return null;
    });
    shell.on("open_whats_new", () => {
      console.info("devShell: the product page would open now");
      return null;
    });
    setInterval(() => {
      if (this.session?.endsAt != null && this.session.endsAt <= now()) this.session = null;
      const installing = this.update?.installing;
      if (installing && this.update) this.installStep(this.update);
      if (this.session || this.commands.length || installing) this.push();
    }, 1000);
  }

  // A download in steps of 20 %; then the application would restart.
  installStep(update: UpdateStatus) {
    if (this.installFails && (update.progress ?? 100) >= 40) {
      this.installFails = false;
      const error = "Could not install the update. Check your connection and try again.";
      this.update = { ...update, installing: false, progress: null, error };
    } else if (update.progress !== null && update.progress < 100) {
      this.update = { ...update, progress: update.progress + 20 };
    } else {
      console.info("devShell: the application would restart into the update now");
      this.update = null;
    }
  }

  takeFailure() {
    if (this.nextFailure === null) return;
    const failure = this.nextFailure;
    this.nextFailure = null;
    throw failure;
  }

  status(): Status {
    const t = now();
    const endsAt = this.session?.endsAt ?? null;
    return {
      ...baseStatus(),
      active: this.session !== null || this.commands.length > 0,
      session: this.session !== null,
      forever: this.session !== null && this.session.endsAt === null,
      remainingSeconds: endsAt === null ? null : Math.max(0, endsAt - t),
      totalSeconds: endsAt === null ? null : (this.session?.total ?? null),
      endsAt,
      commands: this.commands.map((c) => ({ ...c, elapsedSeconds: Math.max(0, t - c.startedAt) })),
      startAtLogin: this.startAtLogin,
      settings: { ...this.settings },
      update: this.update,
    };
  }

  push() {
    this.shell.emit("status", this.status());
  }

  pushed(): Status {
    const status = this.status();
    this.shell.emit("status", status);
    return status;
  }

  apply(request: Request): Status {
    this.takeFailure();
    switch (request.cmd) {
      case "on": {
        const seconds =
          request.length === "default"
            ? this.settings.defaultSeconds
            : request.length === "forever"
              ? null
              : request.length.seconds;
        this.session = { endsAt: seconds === null ? null : now() + seconds, total: seconds };
        if (request.length !== "default") this.settings.defaultSeconds = seconds;
        break;
      }
      case "extend":
        if (!this.session)
          this.session = { endsAt: now() + request.seconds, total: request.seconds };
        else if (this.session.endsAt === null) throw "Already on with no time limit.";
        else {
          this.session.endsAt = Math.max(now(), this.session.endsAt) + request.seconds;
          this.session.total = (this.session.total ?? 0) + request.seconds;
        }
        break;
      case "off":
      case "quit":
        this.session = null;
        this.commands = [];
        break;
      case "set":
        if (request.key === "login") this.startAtLogin = request.value === "on";
        else if (request.key === "hotkey") this.settings.hotkey = request.value.trim();
        else if (request.key === "signup")
          this.settings.signup = request.value as Settings["signup"];
        else {
          const key = SETTING_KEYS[request.key];
          if (!key) throw `Unknown setting '${request.key}'.`;
          this.settings[key] = request.value === "on";
        }
        break;
    }
    return this.pushed();
  }
}

const shell = installFakeShell();
const simulation = new Simulation(shell);

const controls = {
  addCommand(name = "npm run dev", cwd = "~/src/site") {
    simulation.commands.push({
      id: simulation.nextCommandId++,
      name,
      cwd,
      pid: 4242,
      startedAt: now(),
    });
    simulation.push();
  },
  endCommands() {
    simulation.commands = [];
    simulation.push();
  },
  confirmOff() {
    shell.emit("confirm-off", null);
  },
  failNext(text: string) {
    simulation.nextFailure = text;
  },
  offerUpdate(version = "0.4.0", notes: string | null = null) {
    simulation.update = {
      version,
      notes,
      dismissed: false,
      ready: false,
      installing: false,
      progress: null,
      error: null,
    };
    simulation.push();
  },
  failInstall() {
    simulation.installFails = true;
  },
  shell,
};

(window as unknown as { devShell: typeof controls }).devShell = controls;
