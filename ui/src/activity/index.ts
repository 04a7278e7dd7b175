export {
  ActivityContext,
  ActivityProvider,
  activityKey,
  useIsPaneActive,
  useReportActivity,
  type ActivityValue,
  type ReportActivity,
} from "./ActivityContext";
