// Every gateway operation rejects with a GatewayError: the backend's ErrorDto,
// or one of the client's own codes below.
export interface GatewayError {
  code: string;
  message: string;
}

export const CLIENT_ERROR_CODES = ["TRANSPORT_ERROR", "WS_CLOSED", "UNSUPPORTED_ON_WEB", "NOT_IMPLEMENTED"] as const;

export function gatewayError(code: string, message: string): GatewayError {
  return { code, message };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** The text a screen shows for any caught rejection. */
export function errorMessage(error: unknown): string {
  if (isObject(error) && "message" in error) return String(error.message);
  return String(error);
}

/** The code a screen branches on; "ERROR" when the value carries none. */
export function errorCode(error: unknown): string {
  if (isObject(error) && typeof error.code === "string") return error.code;
  return "ERROR";
}
