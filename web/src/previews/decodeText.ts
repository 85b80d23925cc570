// Text of a file's bytes: UTF-8, a leading byte-order mark dropped, invalid sequences replaced.
const decoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: false });

export const decodeUtf8 = (bytes: Uint8Array): string => decoder.decode(bytes);
