// Python completions from the helper process that runs with the user's Python.
import type { PythonCompletionRequest, PythonCompletionResponse } from "../base/nativeRecords";
import { invoke } from "./runtime";

export const pythonCompletions = (request: PythonCompletionRequest) =>
  invoke<PythonCompletionResponse>("python_completions", { request });
