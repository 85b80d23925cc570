// The HTML sanitiser, loaded with the document converters on first use.
export async function loadSanitizer(): Promise<(html: string) => string> {
  const { default: DOMPurify } = await import("dompurify");
  return (html) => DOMPurify.sanitize(html);
}
