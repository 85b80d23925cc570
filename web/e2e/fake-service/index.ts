export { servicePort, startFakeService, type FakeService, type FakeServiceOptions } from "./service";
export { FakeServiceControl } from "./control";
export { normalizeOutput } from "./marking";
export { serviceTexts } from "./texts";
export type * from "./types";
