// For unit tests: the credential store as the auth commands see it, one entry or none, answered
// through the shared fake of the platform module.
import { fakePlatform } from "../platform/fake";

export interface FakeCredential {
  token: string | null;
}

export function installFakeCredentialStore(): FakeCredential {
  const credential: FakeCredential = { token: null };
  fakePlatform.handle("get_auth_token", () => credential.token);
  fakePlatform.handle("set_auth_token", (a) => {
    credential.token = String(a.token);
    return null;
  });
  fakePlatform.handle("delete_auth_token", () => {
    credential.token = null;
    return null;
  });
  return credential;
}
