// The frame of a document preview: the file's path and an open-externally button, then the viewer of
// the file's kind. The viewers' readers are loaded only when a file of their kind is shown.
import { useMemo } from "react";
import type { FilePreview } from "../host/preview";
import { decodeUtf8 } from "./decodeText";
import { RtfPreview, WordPreview } from "./DocumentViews";
import { PdfPreview } from "./PdfPreview";
import { SpreadsheetPreview } from "./SpreadsheetPreview";

export function TextPreview({ bytes }: { bytes: Uint8Array }) {
  const text = useMemo(() => decodeUtf8(bytes), [bytes]);
  return (
    <div className="file-preview-scroll">
      <pre className="text-file-preview">{text}</pre>
    </div>
  );
}

function Viewer({ preview }: { preview: FilePreview }) {
  switch (preview.kind) {
    case "text":
      return <TextPreview bytes={preview.bytes} />;
    case "pdf":
      return <PdfPreview bytes={preview.bytes} />;
    case "docx":
      return <WordPreview bytes={preview.bytes} />;
    case "spreadsheet":
      return <SpreadsheetPreview bytes={preview.bytes} fileName={preview.name} />;
    case "rtf":
      return <RtfPreview bytes={preview.bytes} />;
    default:
      return null;
  }
}

export function FilePreviewView({ preview, onOpenExternal }: { preview: FilePreview; onOpenExternal: () => void }) {
  return (
    <div className="file-preview">
      <div className="breadcrumbs file-preview-toolbar">
        <span className="file-preview-path">
          <span className="crumb-origin is-local-file">Local file</span>
          <span className="sep">›</span>
          <span className="crumb-context">{preview.context}</span>
          <span className="sep">›</span>
          {preview.name}
        </span>
        <button type="button" className="file-preview-external" onClick={onOpenExternal}>
          Open in default app
        </button>
      </div>
      <Viewer preview={preview} />
    </div>
  );
}
