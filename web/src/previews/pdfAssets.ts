// The PDF renderer's character maps and the two standard fonts the system cannot stand in for (Symbol
// and Dingbats), bundled as our own assets and read from the page's side, so the renderer never fetches
// anything from elsewhere. The other standard fonts (Helvetica, Times, Courier) are the system's.
const characterMaps = import.meta.glob<string>("../../node_modules/pdfjs-dist/cmaps/*.bcmap", {
  query: "?url",
  import: "default",
  eager: true,
});
const standardFonts = import.meta.glob<string>(
  "../../node_modules/pdfjs-dist/standard_fonts/Foxit{Symbol,Dingbats}.pfb",
  {
    query: "?url",
    import: "default",
    eager: true,
  },
);

const byFileName = (assets: Record<string, string>) =>
  new Map(Object.entries(assets).map(([path, url]) => [path.slice(path.lastIndexOf("/") + 1), url]));

const assets: Record<string, Map<string, string>> = {
  cMapUrl: byFileName(characterMaps),
  standardFontDataUrl: byFileName(standardFonts),
};

/** Markers for the renderer's options; the factory below finds the files by name. */
export const characterMapBase = "pdf-cmaps/";
export const standardFontBase = "pdf-fonts/";

async function readAsset(url: string): Promise<Uint8Array> {
  // Small assets are inlined by the bundler as data addresses.
  const inline = /^data:[^;,]*;base64,(.*)$/.exec(url);
  if (inline) return Uint8Array.from(atob(inline[1]!), (char) => char.charCodeAt(0));
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** The renderer's binary data factory over the bundled files; WebAssembly is never asked for. */
export class BundledDataFactory {
  constructor(_options: unknown) {}

  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const url = assets[kind]?.get(filename);
    if (!url) throw new Error(`Unable to load ${filename}`);
    return readAsset(url);
  }
}
