// The process bridge: start the application anew (after the window's close hooks have run).
import { invoke } from "./runtime";

export const restart = () => invoke<null>("plugin:process|restart");
