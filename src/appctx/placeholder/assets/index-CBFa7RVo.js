// Stand-in for the popover page until the real one is built into the
// program: shows whether the computer is kept awake, asks before turning off
// while wrapped commands run, and follows the shell's events.
const shell = window.__wakelantern__;
const root = document.getElementById("root");

const heading = document.createElement("h1");
heading.textContent = "Wakelantern";
const state = document.createElement("p");
state.setAttribute("role", "status");
const prompt = document.createElement("div");
prompt.hidden = true;
const question = document.createElement("p");
question.textContent = "Commands are keeping your computer awake. Turn off anyway?";
const turnOff = document.createElement("button");
turnOff.type = "button";
turnOff.textContent = "Turn Off";
const error = document.createElement("p");
error.setAttribute("role", "alert");
prompt.append(question, turnOff);
root.append(heading, state, prompt, error);

function show(status) {
  if (!status.active) state.textContent = "Off";
  else if (status.forever) state.textContent = "On, no time limit";
  else if (status.session) state.textContent = `On, ${status.remainingSeconds} s left`;
  else state.textContent = `Awake while ${status.commands.length} command(s) run`;
  if (!status.active) prompt.hidden = true;
  resize();
}

function resize() {
  const height = Math.ceil(root.getBoundingClientRect().height);
  shell.invoke("resize_popover", { height }).catch(() => {});
}

turnOff.addEventListener("click", () => {
  shell
    .invoke("command", { request: { cmd: "off" } })
    .then((status) => {
      prompt.hidden = true;
      show(status);
    })
    .catch((text) => {
      error.textContent = String(text);
    });
});

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") shell.invoke("hide_popover", {}).catch(() => {});
});

function listen(event, fn) {
  return shell.invoke("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: shell.callback((message) => fn(message.payload)),
  });
}

listen("status", show);
listen("confirm-off", () => {
  prompt.hidden = false;
  resize();
});
shell.invoke("get_status", {}).then(show);
