export { bootstrapAuthToken, clearAuthToken, getBearerToken, LEGACY_TOKEN_KEY } from "./tokenBridge";
export { accountClient, createAccountClient, type AccountClient } from "./accountClient";
export { ACCOUNT_SERVICE_URL, signInStartUrl } from "./accountConfig";
export { SignInFlow, type SignInState, type SignInServices } from "./signInFlow";
export { useAppSession } from "./useAppSession";
export { SignInScreen, type SignInScreenProps } from "./SignInScreen";
export { GoogleMark } from "./GoogleMark";
