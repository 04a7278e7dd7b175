// The token bootstrap that runs beside the store load at start. The sign-in module's token bridge
// provides the real one (reading the bearer token with `get_auth_token`); the bootstrap imports it
// in place of this one, which has no account client to hand a token to.

export async function bootstrapAuthToken(): Promise<void> {}
