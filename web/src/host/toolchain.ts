// Which Python and Java this computer has, asked anew each time; and word of what the tools said once the
// window was shown, when the first answer was the detection kept from the last start and they say otherwise.
import type { ToolchainInfo } from "../base/nativeRecords";
import { invoke, listen, type Unlisten } from "./runtime";

export const detectToolchain = () => invoke<ToolchainInfo>("detect_toolchain");

export const onToolchainChanged = (found: (toolchain: ToolchainInfo) => void): Unlisten =>
  listen<ToolchainInfo>("toolchain-changed", (event) => found(event.payload));
