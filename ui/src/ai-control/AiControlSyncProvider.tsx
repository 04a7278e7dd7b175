import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { invoke, listen } from "../platform";
import { AI_CONTROL_EVENT, applyAiControlEvent } from "./aiControlEvents";
import { ApprovalDialog } from "./ApprovalDialog";
import { asApprovalRequest, dropApproval, enqueueApproval, type ApprovalRequest } from "./approvalQueue";

const ApprovalOpenContext = createContext(false);

/** Whether the approval dialog is open, so that native child views can step out of its way. */
export function useApprovalDialogOpen(): boolean {
  return useContext(ApprovalOpenContext);
}

/**
 * Keeps the store in step with what agents change, for every space (shown or not), and asks the
 * user about the agents' risky actions one request at a time.
 */
export function AiControlSyncProvider({ children }: { children?: ReactNode }) {
  const [queue, setQueue] = useState<ApprovalRequest[]>([]);

  useEffect(() => listen<unknown>(AI_CONTROL_EVENT, applyAiControlEvent), []);

  useEffect(
    () =>
      listen<unknown>("mcp-approval-requested", (payload) => {
        const request = asApprovalRequest(payload);
        if (request) setQueue((q) => enqueueApproval(q, request));
      }),
    [],
  );

  const answer = useCallback((id: string, approved: boolean) => {
    setQueue((q) => dropApproval(q, id));
    // A request that timed out meanwhile answers false; there is nothing to tell the user.
    invoke("resolve_mcp_approval", { id, approved }).catch(() => {});
  }, []);

  const current = queue[0] ?? null;
  return (
    <ApprovalOpenContext.Provider value={current !== null}>
      {children}
      <ApprovalDialog request={current} onAnswer={answer} />
    </ApprovalOpenContext.Provider>
  );
}
