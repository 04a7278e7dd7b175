// Approval requests waiting for the user's answer, in arrival order.

export interface ApprovalRequest {
  id: string;
  title: string;
  detail: string;
}

export function asApprovalRequest(payload: unknown): ApprovalRequest | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { id, title, detail } = payload as Record<string, unknown>;
  if (typeof id !== "string" || typeof title !== "string" || typeof detail !== "string") return null;
  return { id, title, detail };
}

/** The queue with the request appended; a request already queued (same id) is not shown twice. */
export function enqueueApproval(queue: readonly ApprovalRequest[], request: ApprovalRequest): ApprovalRequest[] {
  return queue.some((r) => r.id === request.id) ? [...queue] : [...queue, request];
}

/** The queue without the answered request. */
export function dropApproval(queue: readonly ApprovalRequest[], id: string): ApprovalRequest[] {
  return queue.filter((r) => r.id !== id);
}
