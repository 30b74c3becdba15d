// The remote socket's connection state for views; in the desktop build there
// is no socket client and both hooks do nothing.
import { useEffect, useRef, useState } from "react";
import { pageSocket, type ConnectionState } from "../transport/pageRemote";

export function useConnectionState(): ConnectionState | null {
  const socket = pageSocket();
  const [state, setState] = useState<ConnectionState | null>(() => socket?.getConnectionState() ?? null);
  useEffect(() => {
    if (!socket) return;
    setState(socket.getConnectionState());
    return socket.onConnectionStateChange(setState);
  }, [socket]);
  return state;
}

/** Calls `refresh` each time the socket comes back: "connected" right after "reconnecting". */
export function useReconnectRefresh(refresh: () => void): void {
  const socket = pageSocket();
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  useEffect(() => {
    if (!socket) return;
    let previous = socket.getConnectionState();
    return socket.onConnectionStateChange((state) => {
      if (previous === "reconnecting" && state === "connected") refreshRef.current();
      previous = state;
    });
  }, [socket]);
}
