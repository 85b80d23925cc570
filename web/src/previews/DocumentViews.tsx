// The Word and RTF viewers: each converts a copy of the bytes to HTML with its converter, loaded on first
// use together with the sanitiser, and shows the sanitised HTML as a page.
import { useMemo } from "react";
import { onDocumentClick, onDocumentSubmit } from "./documentLinks";
import { loadSanitizer } from "./sanitizer";
import { useLoad } from "./useLoad";

function DocumentPage({ html, warnings = [] }: { html: string; warnings?: readonly string[] }) {
  const content = useMemo(() => ({ __html: html }), [html]);
  return (
    <div className="file-preview-scroll document-preview">
      {warnings.length > 0 && (
        <details className="file-preview-warnings">
          <summary>{warnings.length} conversion warnings</summary>
          <ul>
            {warnings.map((warning, index) => (
              <li key={index}>{warning}</li>
            ))}
          </ul>
        </details>
      )}
      <article
        className="document-preview-page"
        onClick={onDocumentClick}
        onSubmit={onDocumentSubmit}
        dangerouslySetInnerHTML={content}
      />
    </div>
  );
}

async function convertWord(bytes: Uint8Array): Promise<{ html: string; warnings: string[] }> {
  const [mammoth, sanitize] = await Promise.all([import("mammoth").then((module) => module.default), loadSanitizer()]);
  const copy = bytes.slice();
  // The package's browser build reads `arrayBuffer`, its Node build (unit tests) `buffer`.
  const input = { arrayBuffer: copy.buffer, buffer: copy };
  const result = await mammoth.convertToHtml(input, {
    convertImage: mammoth.images.dataUri,
    externalFileAccess: false,
    idPrefix: "word-preview-",
  });
  return { html: sanitize(result.value), warnings: result.messages.map((message) => message.message) };
}

export function WordPreview({ bytes }: { bytes: Uint8Array }) {
  const state = useLoad(() => convertWord(bytes), [bytes]);
  if (state.status === "loading") return <p className="file-preview-loading">Loading Word document…</p>;
  if (state.status === "error")
    return <p className="file-preview-error">Could not render this Word document: {state.message}</p>;
  return <DocumentPage html={state.result.html} warnings={state.result.warnings} />;
}

async function convertRtf(bytes: Uint8Array): Promise<string> {
  const [{ RTFJS }, sanitize] = await Promise.all([import("rtf.js"), loadSanitizer()]);
  RTFJS.loggingEnabled(false);
  const copy = bytes.slice();
  const elements = await new RTFJS.Document(copy.buffer, {}).render();
  return sanitize(elements.map((element) => element.outerHTML).join(""));
}

export function RtfPreview({ bytes }: { bytes: Uint8Array }) {
  const state = useLoad(() => convertRtf(bytes), [bytes]);
  if (state.status === "loading") return <p className="file-preview-loading">Loading rich-text document…</p>;
  if (state.status === "error")
    return <p className="file-preview-error">Could not render this RTF document: {state.message}</p>;
  return <DocumentPage html={state.result} />;
}
