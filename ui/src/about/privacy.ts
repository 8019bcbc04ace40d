// The privacy document as this build makes it true. The document carries its update item in two
// forms, one for a build that checks for updates and one for a build without an update address;
// `privacyForBuild` keeps the form that matches and drops the other.
export const UPDATE_CHECKS_ITEM = '3. **Update checks.**';
export const NO_UPDATE_CHECKS_ITEM = '3. **No update checks.**';

export function privacyForBuild(text: string, checksForUpdates: boolean): string {
  const dropped = checksForUpdates ? NO_UPDATE_CHECKS_ITEM : UPDATE_CHECKS_ITEM;
  return text
    .split('\n')
    .filter((line) => !line.startsWith(dropped))
    .join('\n');
}
