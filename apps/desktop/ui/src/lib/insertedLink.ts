// The start tag the backend's link inserter writes around every link it adds, with the escaped address
// in place of "{url}". The contract test holds it to the backend's own form
// (apps/desktop/contract/inserted_link_start_tag.txt).
export const INSERTED_LINK_START_TAG = '<a href="{url}">';
