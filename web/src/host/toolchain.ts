// Which Python and Java this computer has, asked anew each time.
import type { ToolchainInfo } from "../base/nativeRecords";
import { invoke } from "./runtime";

export const detectToolchain = () => invoke<ToolchainInfo>("detect_toolchain");
