// A PDF as one canvas per page. The renderer parses in its worker (our own bundled script) and is loaded
// on first use. A page draws only while it is in or near view and lets its bitmap go when it leaves, so
// a long document does not hold every page's bitmap at once.
import { useEffect, useRef, useState } from "react";
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy, RenderTask } from "pdfjs-dist";
import { failureText } from "../base/failureText";

export const pdfScale = 1.35;

async function loadRenderer() {
  const [pdfjs, worker, assets] = await Promise.all([
    import("pdfjs-dist"),
    import("pdfjs-dist/build/pdf.worker.min.mjs?url"),
    import("./pdfAssets"),
  ]);
  pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
  return { pdfjs, assets };
}

// The renderer no longer compiles fonts with eval; the option is still given so that an older build never would.
const noEval = { isEvalSupported: false };

/** Draws while `shown`; cancels a drawing and frees the bitmap when it leaves the view or the page changes. */
export function PdfPageCanvas({ page }: { page: PDFPageProxy }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [shown, setShown] = useState(() => typeof IntersectionObserver === "undefined");
  const viewport = page.getViewport({ scale: pdfScale });
  const width = Math.floor(viewport.width);
  const height = Math.floor(viewport.height);

  useEffect(() => {
    const element = canvas.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => setShown(entries.some((entry) => entry.isIntersecting)), {
      rootMargin: "600px 0px",
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const element = canvas.current;
    if (!element || !shown) return;
    const context = element.getContext("2d");
    if (!context) return;
    const ratio = window.devicePixelRatio || 1;
    const pageViewport = page.getViewport({ scale: pdfScale });
    element.width = Math.floor(pageViewport.width * ratio);
    element.height = Math.floor(pageViewport.height * ratio);
    let task: RenderTask | null = null;
    try {
      task = page.render({
        canvas: element,
        canvasContext: context,
        viewport: pageViewport,
        ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
      });
      task.promise.catch(() => undefined);
    } catch {
      // a page that cannot be drawn stays blank
    }
    return () => {
      task?.cancel();
      // the laid-out size stays; the bitmap goes
      element.width = 0;
      element.height = 0;
    };
  }, [page, shown]);

  return (
    <canvas
      ref={canvas}
      // no bitmap until the page is drawn (a canvas is 300 by 150 by default)
      width={0}
      height={0}
      className="pdf-preview-page"
      aria-label={`Page ${page.pageNumber}`}
      style={{ width: `${width}px`, height: `${height}px` }}
    />
  );
}

export function PdfPreview({ bytes }: { bytes: Uint8Array }) {
  const [state, setState] = useState<{
    bytes: Uint8Array;
    document: PDFDocumentProxy | null;
    pages: PDFPageProxy[];
    error: string | null;
  } | null>(null);

  useEffect(() => {
    let cancelled = false;
    let task: PDFDocumentLoadingTask | null = null;
    void (async () => {
      try {
        const { pdfjs, assets } = await loadRenderer();
        if (cancelled) return;
        task = pdfjs.getDocument({
          ...noEval,
          data: bytes.slice(),
          useWasm: false,
          useWorkerFetch: false,
          BinaryDataFactory: assets.BundledDataFactory,
          cMapUrl: assets.characterMapBase,
          cMapPacked: true,
          standardFontDataUrl: assets.standardFontBase,
          useSystemFonts: true,
        });
        const document = await task.promise;
        // a cancelled load's document is destroyed by the cleanup below, through its loading task
        if (cancelled) return;
        const numbers = Array.from({ length: document.numPages }, (_, index) => index + 1);
        const pages = (await Promise.all(numbers.map((number) => document.getPage(number)))).filter(Boolean);
        if (!cancelled) setState({ bytes, document, pages, error: null });
      } catch (failure) {
        if (!cancelled) setState({ bytes, document: null, pages: [], error: failureText(failure) });
      }
    })();
    return () => {
      cancelled = true;
      void task?.destroy();
    };
  }, [bytes]);

  const current = state?.bytes === bytes ? state : null;
  if (current?.error !== null && current?.error !== undefined)
    return <p className="file-preview-error">Could not render this PDF: {current.error}</p>;
  if (!current?.document) return <p className="file-preview-loading">Loading PDF…</p>;
  return (
    <div className="file-preview-scroll pdf-preview" aria-label={`${current.document.numPages} PDF pages`}>
      {current.pages.map((page) => (
        <PdfPageCanvas key={page.pageNumber} page={page} />
      ))}
    </div>
  );
}
