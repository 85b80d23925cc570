import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FilePreview } from "../host/preview";
import { groupViewProps } from "../testing/groupViewProps";
import { fakeHost, resetHost } from "../testing/testHost";
import type { CodeEditorProps } from "./CodeEditor";
import { EditorGroupView, type EditorGroupViewProps } from "./EditorGroupView";
import { filesForRefs, openExternallyLabel, type EditorNotice } from "./editorNotice";
import { fileKey, type FileRef, type OpenFile } from "./groups";

// The code editor as a record of what the group gives it.
const editors = vi.hoisted(() => [] as CodeEditorProps[]);
vi.mock("./CodeEditor", () => ({
  CodeEditor: (props: CodeEditorProps) => {
    editors.push(props);
    return <div data-testid="code-editor" />;
  },
}));

const local = (relative: string): FileRef => ({ kind: "local", root: "/home/ana/lab", relative });
const file = (ref: FileRef, name: string, context: string | null = "lab"): OpenFile => ({
  ref,
  name,
  language: name.endsWith(".java") ? "java" : "python",
  content: `# ${name}`,
  stdin: "",
  readOnly: false,
  context,
  task: null,
});
const main = file(local("main.py"), "main.py");
const util = file(local("util.py"), "util.py");
const task = file({ kind: "assignment", id: "a1" }, "Loops.java", null);

function props(overrides: Partial<EditorGroupViewProps> = {}): EditorGroupViewProps {
  return groupViewProps(main, {
    files: [main, util, task],
    saved: { [fileKey(main.ref)]: true, [fileKey(util.ref)]: false },
    runtime: "Python 3.12.1",
    canPair: true,
    emptyContent: <p>Nothing open</p>,
    pythonPath: "/usr/bin/python3",
    ...overrides,
  });
}

let host: ReturnType<typeof fakeHost>;
let openFails: string | null;
beforeEach(() => {
  editors.length = 0;
  openFails = null;
  host = fakeHost({
    open_local_file_external: () => {
      if (openFails) throw openFails;
      return null;
    },
  });
});
afterEach(() => {
  cleanup();
  resetHost();
});

const tab = (name: string) => screen.getByRole("tab", { name: new RegExp(`^${name.replace(".", "\\.")}`) });

describe("EditorGroupView tabs", () => {
  it("marks the active and unsaved tabs; a missing saved entry counts as saved", () => {
    render(<EditorGroupView {...props()} />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.className, t.title, t.getAttribute("aria-selected")])).toEqual([
      ["tab is-local-file is-active", "lab — main.py", "true"],
      ["tab is-local-file is-dirty", "lab — util.py", "false"],
      ["tab is-assignment-file", "Loops.java", "false"],
    ]);
    expect(tabs.map((t) => t.querySelector(".close .dot") !== null)).toEqual([false, true, false]);
    expect(screen.getByRole("tablist", { name: "Open files" })).toBeTruthy();
  });

  it("selects on a press; the close control and a middle click close without selecting", () => {
    const given = props();
    render(<EditorGroupView {...given} />);
    fireEvent.click(tab("Loops.java"));
    expect(given.onSelect).toHaveBeenCalledWith(task.ref);
    (given.onSelect as ReturnType<typeof vi.fn>).mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Close util.py" }));
    fireEvent(tab("Loops.java"), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    expect(given.onClose).toHaveBeenNthCalledWith(1, util.ref);
    expect(given.onClose).toHaveBeenNthCalledWith(2, task.ref);
    expect(given.onSelect).not.toHaveBeenCalled();
  });

  it("calls onFocus on a press anywhere before the press acts", () => {
    const order: string[] = [];
    const given = props({ onFocus: () => order.push("focus"), onSelect: () => order.push("select") });
    render(<EditorGroupView {...given} />);
    fireEvent.pointerDown(tab("util.py"));
    fireEvent.click(tab("util.py"));
    expect(order).toEqual(["focus", "select"]);
  });

  it("the tab menu runs its item for the right-clicked tab and closes on any key", () => {
    const given = props();
    render(<EditorGroupView {...given} />);
    fireEvent.contextMenu(tab("util.py"), { clientX: 120, clientY: 40 });
    const menu = screen.getByRole("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["120px", "40px"]);
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Split RightCtrl+\\",
      "Split DownCtrl+Shift+\\",
      "CloseCtrl+W",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Split Down/ }));
    expect(given.onSplitDown).toHaveBeenCalledWith(util.ref);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.contextMenu(tab("main.py"));
    fireEvent.keyDown(window, { key: "Enter" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(tab("main.py"));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(given.onClose).not.toHaveBeenCalled();
    expect(given.onSplitRight).not.toHaveBeenCalled();
  });

  it("an auxiliary tab is the only active tab; its close control clears it and a press does nothing", () => {
    const notice: EditorNotice = {
      name: "slides.pptx",
      context: "lab",
      title: "Preview unavailable",
      message: "This file type does not have an in-app preview.",
      externalFile: { root: "/home/ana/lab", relative: "slides.pptx" },
      openLabel: "Open in presentation app",
    };
    const given = props({ active: null, activeFile: null, auxiliaryTab: notice, editorNotice: notice });
    render(<EditorGroupView {...given} />);
    expect(screen.getAllByRole("tab", { selected: true }).map((t) => t.title)).toEqual(["lab — slides.pptx"]);
    fireEvent.click(tab("slides.pptx"));
    expect(given.onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close slides.pptx" }));
    expect(given.onCloseAuxiliaryTab).toHaveBeenCalledTimes(1);
  });
});

describe("EditorGroupView tools", () => {
  const tools = () =>
    [...document.querySelectorAll(".tab-tools > *")].map((el) =>
      [el.getAttribute("aria-label") ?? el.textContent, (el as HTMLButtonElement).disabled ?? false].join(":"),
    );

  it.each([
    {
      name: "focused with a file",
      given: {},
      shown: [
        "Split editor right:false",
        "Split editor down:false",
        "Work on this together:false",
        "Run:false",
        "Python 3.12.1:false",
      ],
    },
    {
      name: "unfocused with a file",
      given: { isFocused: false },
      shown: ["Split editor right:false", "Split editor down:false", "Python 3.12.1:false"],
    },
    {
      name: "without an active file",
      given: { active: null, activeFile: null, runtime: null, canSplit: false, canRun: false, canPair: false },
      shown: ["Split editor right:true", "Split editor down:true"],
    },
    {
      name: "while running and pairing",
      given: { running: true, pairing: true },
      shown: [
        "Split editor right:false",
        "Split editor down:false",
        "Work on this together:true",
        "Running…:true",
        "Python 3.12.1:false",
      ],
    },
    {
      name: "with the runtime missing",
      given: { canRun: false, runtimeMissing: true, runtime: "Python not found", canPair: false },
      shown: ["Split editor right:false", "Split editor down:false", "Run:true", "Python not found:false"],
    },
  ])("$name", ({ given, shown }) => {
    render(<EditorGroupView {...props(given)} />);
    expect(tools()).toEqual(shown);
  });

  it("split tools report without a file, are marked by the orientation, and the runtime chip shows a missing tool", () => {
    const given = props({ splitOrientation: "horizontal", runtimeMissing: true, canRun: false });
    render(<EditorGroupView {...given} />);
    fireEvent.click(screen.getByRole("button", { name: "Split editor right" }));
    fireEvent.click(screen.getByRole("button", { name: "Split editor down" }));
    expect(given.onSplitRight).toHaveBeenCalledWith();
    expect(given.onSplitDown).toHaveBeenCalledWith();
    expect(screen.getByRole("button", { name: "Split editor down" }).className).toBe("icon-button is-active");
    expect(document.querySelector(".runtime-chip")!.className).toBe("runtime-chip is-missing");
  });
});

describe("EditorGroupView content", () => {
  it("shows the breadcrumb and the editor of the active file and passes its edits with its reference", () => {
    const given = props();
    render(<EditorGroupView {...given} />);
    expect(document.querySelector(".breadcrumbs")!.textContent).toBe("Local file›lab›main.py");
    const editor = editors.at(-1)!;
    expect(editor).toMatchObject({
      fileKey: fileKey(main.ref),
      value: "# main.py",
      language: "python",
      localFile: { root: "/home/ana/lab", relative: "main.py" },
    });
    const read = () => "print(1)";
    editor.onChange(read);
    expect(given.onChange).toHaveBeenCalledWith(main.ref, read);
  });

  it("an assignment file has no context crumb and no local file for the editor", () => {
    render(<EditorGroupView {...props({ active: task.ref, activeFile: task })} />);
    expect(document.querySelector(".breadcrumbs")!.textContent).toBe("Assignment›Loops.java");
    expect(editors.at(-1)!.localFile).toBeNull();
  });

  it("turns a failed open of a preview with the system into a notice that keeps its button", async () => {
    openFails = "No application knows this file";
    const preview: FilePreview = {
      root: "/home/ana/lab",
      relative: "docs/Report.PDF",
      name: "Report.PDF",
      context: "lab",
      kind: "text",
      bytes: new TextEncoder().encode("%PDF"),
    };
    const given = props({ active: null, activeFile: null, filePreview: preview, auxiliaryTab: preview });
    render(<EditorGroupView {...given} />);
    fireEvent.click(screen.getByRole("button", { name: "Open in default app" }));
    await act(async () => {});
    expect(host.calls.map((call) => call.args)).toEqual([{ root: "/home/ana/lab", relative: "docs/Report.PDF" }]);
    expect(given.onNoticeChange).toHaveBeenCalledWith({
      name: "Report.PDF",
      context: "lab",
      title: "Could not open the default app",
      message: "No application knows this file",
      externalFile: { root: "/home/ana/lab", relative: "docs/Report.PDF" },
      openLabel: "Open in PDF viewer",
    });
  });

  it("the notice's button tries again and reports a new failure; without a label there is no button", async () => {
    openFails = "still no application";
    const notice: EditorNotice = {
      name: "data.bin",
      context: null,
      title: "Could not open this file",
      message: "It is not text.",
      externalFile: { root: "/r", relative: "data.bin" },
      openLabel: "Open in default app",
    };
    const given = props({ active: null, activeFile: null, editorNotice: notice });
    const view = render(<EditorGroupView {...given} />);
    expect(document.querySelector(".editor-file-notice h2")!.textContent).toBe("Could not open this file");
    fireEvent.click(screen.getByRole("button", { name: "Open in default app" }));
    await act(async () => {});
    expect(given.onNoticeChange).toHaveBeenCalledWith({
      ...notice,
      title: "Could not open the default app",
      message: "still no application",
    });
    view.rerender(<EditorGroupView {...given} editorNotice={{ ...notice, openLabel: null }} />);
    expect(document.querySelector(".editor-file-open")).toBeNull();
  });

  it("shows the empty content when there is nothing else", () => {
    render(<EditorGroupView {...props({ files: [], active: null, activeFile: null })} />);
    expect(document.querySelector(".editor-empty")!.textContent).toBe("Nothing open");
    expect(document.querySelector("[data-editor-group]")!.className).toBe("card editor-main is-focused");
  });
});

describe("group view helpers", () => {
  it.each([
    ["Report.PDF", "Open in PDF viewer"],
    ["backup.tar.gz", "Open in archive viewer"],
    ["marks.CSV", "Open in spreadsheet app"],
    ["essay.doc", "Open in document app"],
    ["talk.pptx", "Open in presentation app"],
    ["photo.webp", "Open in image viewer"],
    ["Makefile", "Open in default app"],
    ["notes.", "Open in default app"],
  ])("openExternallyLabel(%s)", (name, label) => {
    expect(openExternallyLabel(name)).toBe(label);
  });

  it("filesForRefs keeps the references' order and drops those without an open file", () => {
    expect(filesForRefs([main, util, task], [task.ref, local("gone.py"), main.ref])).toEqual([task, main]);
  });
});
