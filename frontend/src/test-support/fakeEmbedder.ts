// Embedder profiles and the engines this build offers.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import type { FakeBackend } from "./fakeGateways";
import { clone, type Fake } from "./fakeOp";

export class FakeEmbedderState {
  profiles: R.EmbedderProfileDto[] = [];
  engines: R.EmbedderEnginesDto = {
    recommendedOnnx: [],
    ollamaDetected: false,
    onnxCachedModels: [],
    vectorHttpEnabled: false,
    vectorOnnxEnabled: false,
  };
}

export function fakeEmbedderGateway(b: FakeBackend): Fake<G.EmbedderGateway> {
  const s = b.embedders;
  return {
    listEmbedderProfiles: () => clone(s.profiles),
    saveEmbedderProfile: (profile: R.EmbedderProfileDto) => {
      if (!profile.id.trim()) throw gatewayError("INVALID", "embedder id is empty");
      const others = s.profiles.filter((p) => p.id !== profile.id);
      s.profiles = [...others, clone(profile)];
      return clone(profile);
    },
    deleteEmbedderProfile: (embedderId: string) => {
      if (!s.profiles.some((p) => p.id === embedderId)) throw gatewayError("NOT_FOUND", `embedder profile ${embedderId} not found`);
      s.profiles = s.profiles.filter((p) => p.id !== embedderId);
    },
    describeEmbedderEngines: () => clone(s.engines),
  };
}
