// What the start kept aside of the profile (a damaged offline cache, a profile folder that was a file) to
// go on with a new one.
import type { KeptAsideEntry } from "../base/nativeRecords";
import { invoke } from "./runtime";

export const listKeptAsideEntries = () => invoke<KeptAsideEntry[]>("list_kept_aside_entries");
