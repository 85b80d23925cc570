import { afterEach, describe, expect, it } from "vitest";
import { loadFilePreview } from "./preview";
import { setTransport } from "./runtime";
import { fakeHost } from "../testing/testHost";

afterEach(() => setTransport(null));

describe("loadFilePreview", () => {
  it.each([
    ["an array buffer", () => new Uint8Array([37, 80, 68, 70]).buffer],
    ["a byte array", () => new Uint8Array([37, 80, 68, 70])],
    ["a list of numbers", () => [37, 80, 68, 70]],
  ])("takes %s as the document's bytes", async (_, reply) => {
    const host = fakeHost({ read_local_file_preview: reply });
    const preview = await loadFilePreview("/w", "docs/a.pdf", "a.pdf", "w");
    expect(preview).toEqual({
      root: "/w",
      relative: "docs/a.pdf",
      name: "a.pdf",
      context: "w",
      kind: "pdf",
      bytes: new Uint8Array([37, 80, 68, 70]),
    });
    expect(host.calls).toEqual([{ name: "read_local_file_preview", args: { root: "/w", relative: "docs/a.pdf" } }]);
  });

  it.each([["text"], [null], [{ 0: 1 }], [["1"]]])("refuses the reply %j", async (reply) => {
    fakeHost({ read_local_file_preview: () => reply });
    await expect(loadFilePreview("/w", "a.pdf", "a.pdf", "w")).rejects.toThrow(
      "The desktop service returned an invalid document preview.",
    );
  });

  it("asks nothing for a file without a preview", async () => {
    const host = fakeHost();
    await expect(loadFilePreview("/w", "main.py", "main.py", "w")).rejects.toThrow(
      "This file type does not have an in-app preview.",
    );
    expect(host.calls).toEqual([]);
  });
});
